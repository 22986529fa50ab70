// The tally of what a disk could not keep of the copied files (mode bits,
// times, extended attributes), logged once per folder copy.
#include "engine/clientUpdate_p.h"

namespace clientupdate {

void NotKeptTally::add(const platform::CopyNotes& notes)
{
    count(parts_[0], notes.modeNotSet);
    count(parts_[1], notes.timeNotSet);
    count(parts_[2], notes.attributesNotSet);
}

void NotKeptTally::log(const std::string& target) const
{
    std::string text;
    for (const Part& p : parts_) {
        if (p.files == 0)
            continue;
        text += text.empty() ? "" : "; ";
        text += std::string(p.what) + " bei " + std::to_string(p.files)
            + (p.files == 1 ? " Datei" : " Dateien") + " nicht übernommen (" + p.reason + ")";
    }
    if (!text.empty())
        ZTAInfo().WriteTextWithStamp("Kopieren nach " + target + ": " + text);
}

void NotKeptTally::count(Part& p, const std::string& reason)
{
    if (reason.empty())
        return;
    if (p.files++ == 0)
        p.reason = reason;
}

} // namespace clientupdate
