#pragma once
// GTK's file choosers add every choice to the desktop's list of recent
// files ($XDG_DATA_HOME/recently-used.xbel), and the list's keeper writes
// that file as soon as it is made, even empty. Our programs leave no such
// trace behind.

namespace mv::webhost {

// Main thread, before the first file chooser is made; later calls do
// nothing. The process's recent-files keeper is made on a throwaway list
// (removed at once) and never writes a list again.
void keep_choices_unrecorded();

}  // namespace mv::webhost
