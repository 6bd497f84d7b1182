// Sub-folders of the install folder planted as links, for the host and the
// Windows-side tests alike: a payload file is placed in a folder of the
// install folder that is a symbolic link to a folder outside it, or to
// another folder inside it. The run must refuse the payload before it creates
// anything, so that not even an empty staged file appears where the link
// points; a plain sub-folder is the control.
#pragma once

#include <ostream>

#include "update/update_result.h"

namespace updatetest {

enum FolderLinkTarget {
    FOLDER_PLAIN,           // no link: the folder is a real one of the install folder
    FOLDER_LINK_OUTSIDE,    // a link to "outside", beside the install folder
    FOLDER_LINK_INSIDE,     // a link to the install folder's own folder "other"
};

struct FolderLinkCase {
    const char* label;
    const char* record;         // the payload's name, "\" between its parts
    const char* realFolder;     // made in the install folder first, or null
    const char* linked;         // the folder, relative to the install folder, that is the link
    FolderLinkTarget target;
    const char* insideTarget;   // a folder made inside the link's target first, or null
    UpdateResult expected;
};

inline std::ostream& operator<<(std::ostream& out, const FolderLinkCase& c) { return out << c.label; }

const FolderLinkCase kFolderLinkCases[] = {
    {"PlainSubFolder", "sub\\x.dat", nullptr, "sub", FOLDER_PLAIN, nullptr, UPDATE_OK},
    {"SubLinkedOutside", "sub\\x.dat", nullptr, "sub", FOLDER_LINK_OUTSIDE, nullptr, UPDATE_E_FILE_IO},
    {"SubLinkedInside", "sub\\x.dat", nullptr, "sub", FOLDER_LINK_INSIDE, nullptr, UPDATE_E_FILE_IO},
    {"DeeperLinkedOutside", "a\\b\\x.dat", "a", "a\\b", FOLDER_LINK_OUTSIDE, nullptr, UPDATE_E_FILE_IO},
    {"UpperLinkedOutside", "a\\b\\x.dat", nullptr, "a", FOLDER_LINK_OUTSIDE, "b", UPDATE_E_FILE_IO},
    {"ForwardSlashLinkedOutside", "sub/x.dat", nullptr, "sub", FOLDER_LINK_OUTSIDE, nullptr, UPDATE_E_FILE_IO},
};

} // namespace updatetest
