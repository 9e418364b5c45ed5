#pragma once

namespace zenk {

// Places the Brennock and Plumet views into the sites window's remote-site tabs and
// gives the tabs' page previews the site preview capture. Called once at start-up,
// after the preview capture has its renderer.
void registerRemoteSiteViews();

} // namespace zenk
