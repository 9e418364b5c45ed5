/*
 * Process entry point: helperMain gets the arguments unchanged, and its result becomes the exit
 * status.
 */
#include "HelperMain.h"

int main(int argc, char** argv)
{
    return zenk::helper::helperMain(argc, argv);
}
