// What served pages load (nginx puts it into their head): the widget's own entry module,
// the file the widget updater checks for in every installed version.
import "./zenk-ai.js";
