/*
 * Supplies a fixed list of example requests as one shared QStringList. The text is a raw string
 * literal with one phrase on each line, cut into entries at the first call and handed out by
 * reference from then on. The list is the same for every locale and every site; the names from the
 * user's own code reach the engine separately, as the vocabulary DictationService reads at each
 * start. The entries are in lower case, without punctuation and with numbers as words, as in
 * "thirty seconds", and a new one keeps the list uniform by following that form.
 */
#include "dictation/SpeechEngine.h"

namespace zenk {

// What a developer says to a coding agent: requests to add, fix, rename, move and explain
// code, the way they are phrased aloud. The dictation language model is weighted towards
// these word sequences; the general model still covers every other word.
const QStringList& developerDictationPhrases()
{
    // Built once, at the first call, even if two threads make that call together. The literal
    // begins and ends with a line feed, so a plain split would yield an empty first and last
    // entry; SkipEmptyParts drops those and would drop a blank line used for grouping. Otherwise
    // each line is taken exactly as it stands: indentation or a space at the end becomes part of
    // the phrase, and two slashes are text, not a comment. A closing parenthesis followed directly
    // by a double quote would end the literal early.
    static const QStringList phrases = QString::fromUtf8(R"(
add a new column to the posts table
add a new field to the settings form
add a new page for the account settings
add a button that opens the settings dialog
add a test for the login controller
add a route that returns the current user
add validation to the registration form
add an index to the email column
add a foreign key from orders to customers
add a loading spinner while the data is fetched
add logging to the payment service
add a dark mode toggle to the header
add a link to the privacy policy in the footer
add a confirmation dialog before deleting a record
add a filter for the status of the invoice
add a counter that shows the number of unread messages
add comments to explain this function
add type hints to the controller methods
add a default value for the page size
add a unit test for the price calculation
create a new controller for the blog posts
create a model for the comments with a migration
create a seeder with some example users
create a component that renders the shopping cart
create an endpoint that uploads an image
create a job that sends the weekly report
create a middleware that checks the api token
create a new branch for this feature
create a factory for the product model
create a form request for updating the profile
create a page that lists all the projects
create a command that clears the old sessions
fix the bug where the page reloads twice
fix the broken link on the about page
fix the layout on small screens
fix the error when the cart is empty
fix the timezone of the created date
fix the typo in the welcome message
fix the query so it only returns published posts
fix the tests that fail after the upgrade
fix the warning in the console
fix the spacing between the cards
fix the login redirect after the session expires
rename the method get data to fetch orders
rename this class to user repository
rename the file to match the class name
rename the column name to full name
change the color of the header to dark gray
change the font size of the titles
change the order of the menu items
change the default language to english
change the timeout to thirty seconds
make the sidebar collapsible on mobile
make the title bold and a bit larger
make the email field required
make the table scroll horizontally
make this function faster
make the images load lazily
make the api return a not found error
write a test that checks the total price
write a query that counts the orders per day
write a script that imports the csv file
write a helper that formats the date
write the documentation for the new endpoint
move this logic into a service class
move the styles into a separate file
move the validation rules into the request
move the helper functions into a utils file
show a success message after saving the form
show the user name in the top right corner
show a warning when the disk is almost full
show the number of items in the cart
show the latest posts on the home page
show me the logs of the last request
show me where this function is called
remove the debug statements
remove the old migration files
remove the dead code from the controller
remove the duplicate entries from the list
remove the console log calls
delete the temporary files after the upload
delete the user and all of their posts
return the users ordered by name
return an empty list when nothing is found
return a redirect to the dashboard
return the total as a number with two decimals
cache the list of countries for a day
cache the response of the weather api
log an error when the payment fails
log the time each job takes
send a notification when the order ships
send an email to the admin when someone registers
send the invoice as a pdf attachment
update the dependencies to the latest version
update the copyright year in the footer
update the user profile when the form is submitted
update the status of the order to paid
sort the products by price
sort the results by the number of votes
sort the comments by newest first
check that the user is logged in
check if the email is already taken
check the response status in the test
run the migrations and seed the database
run the linter and fix the warnings
run the build and tell me if it fails
explain what this function does
explain the error in the logs
explain how the routing works in this project
why does this test fail
why is the page so slow
what does this error mean
where is the user model defined
how do i add a new environment variable
refactor this controller to use a service
refactor the code so it is easier to read
split this function into smaller functions
extract the form into its own component
use the query builder instead of raw sql
use a transaction when saving the order
use the environment variable for the api key
store the uploaded files in the public folder
store the settings in the database
limit the login attempts to five per minute
paginate the results with twenty items per page
validate that the phone number has ten digits
hide the delete button for guests
disable the submit button while the form is sending
open the file in the editor
install the package for handling images
replace the old logo with the new one
translate the labels into german
format the price with a currency symbol
convert the date to the local time zone
compare the two arrays and return the differences
merge the two functions into one
the page shows a blank screen after login
the form does not save the description
the tests pass locally but fail on the server
the query returns too many rows
the image is not showing on the product page
the api returns a server error
the button does nothing when i click it
please add a comment above this line
please write a short summary of the changes
please review this code and suggest improvements
)").split(QLatin1Char('\n'), Qt::SkipEmptyParts);
    // The reference points to the static list and stays valid until the program's statics are
    // destroyed, so a caller need not copy it. A copy is cheap all the same, since QStringList
    // shares its data until one side is changed. The order is that of the literal and a repeated
    // line would stay in the list twice, as nothing sorts or compares the entries. For example, a
    // literal of a line feed, "fix the typo", a line feed, "run the build" and a line feed gives
    // exactly two entries.
    return phrases;
}

} // namespace zenk
