#pragma once
// The framework log: a plain UTF-8 text file, one time-stamped entry per
// line. Its place: $VELQCUPD_LOG if set, else velqclientupd/velqclientupd.log
// in the user's state folder (platform::userStateFolder(): $XDG_STATE_HOME or
// ~/.local/state on Linux, %LOCALAPPDATA% on Windows), in a folder that is
// the user's alone (platform::openPrivateFolder); never through a link.
// Past 1 MiB the file is renamed to <name>.1 and a new one begun. When the
// file cannot be written, entries go to stderr; the log never stops an
// action.
#include <string>

namespace ztalog {

void write(const std::string& text);
// text as one line, for the log and other line-per-entry records: line
// breaks become " | ", or one blank after a colon ("Fehler:\r\nText" reads
// "Fehler: Text"); a trailing break goes.
std::string oneLine(const std::string& text);
// The file entries go to ("" while they go to stderr).
std::string filePath();
// Forgets the chosen place, so the next entry looks at the environment again.
void reset();

} // namespace ztalog
