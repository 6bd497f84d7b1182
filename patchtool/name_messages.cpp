/*
 * Turns the coded answers of the core name checks into sentences for makers. installNameProblem
 * screens what a stored string cannot hold, then asks the core rule and words its NameProblem.
 * payloadNameFaults makes one PayloadName per entry, pointing into the entries' strings, and lets
 * checkPayloadNames call wordFault for each fault. wordFault drops faults already covered and
 * appends a NameFault that carries a stable code. The at pointer the core sets lets messages quote
 * the part at fault.
 */
#include "patchtool/name_messages.h"

#include <cstring>

#include "patchtool/text_codec.h"
#include "payload/file_handle.h"
#include "payload/payload_names.h"

namespace tool {
namespace {

// The part of name that starts at at, up to the next separator.
std::string partAt(const char* at)
{
    // A double-byte character is stepped over whole, so a trail byte equal to '\\' does not end
    // the part.
    const char* end = at;
    while (*end != 0 && *end != '\\' && *end != '/') {
        if (isDoubleByteAt(end))
            ++end;
        ++end;
    }
    return std::string(at, end);
}

// What ::installNameProblem's answer means; at as it set it.
std::string problemWords(NameProblem problem, const char* at)
{
    // The return after the switch covers any value outside the listed cases.
    switch (problem) {
    case NAME_OK:
        return std::string();
    case NAME_LEAVES_FOLDER:
        return "is not a plain path inside the install folder (absolute, a drive, \"..\", \":\", a trailing \"\\\", "
               "half a double-byte character)";
    case NAME_EMPTY_PART:
        return "has an empty folder or file name";
    case NAME_DOTS_AND_SPACES:
        return "has a part \"" + partAt(at) + "\" made only of dots and spaces, which names no file";
    case NAME_BAD_CHARACTER: {
        // at points at the byte at fault. It is cast to unsigned so that bytes above 0x7F are not
        // read as negative.
        unsigned char c = static_cast<unsigned char>(*at);
        if (c < 0x20 || c == 0x7F)
            return "contains a control character";
        return std::string("contains '") + static_cast<char>(c) + "', which Windows does not allow in file names";
    }
    case NAME_TRAILING_DOT_OR_SPACE:
        return "has a part ending in '.' or a space, which Windows drops";
    case NAME_DEVICE:
        return "names a Windows device (" + partAt(at) + ")";
    }
    return "is refused by the updater";
}

std::string reservedWords(const char* reserved)
{
    // This is an exact byte compare, so any other reserved name is worded as the side file.
    if (std::strcmp(reserved, kUninstallListName) == 0)
        return std::string("the install's own uninstall list ") + kUninstallListName +
               ", which the updater appends to; it cannot be replaced";
    return std::string("the side file ") + reserved +
           " the updater writes its bookkeeping through, right after installing the files";
}

struct Wording {
    const std::vector<NamedEntry>* entries;
    std::vector<NameFault> faults;
};

void wordFault(const PayloadNameFault& fault, void* context)
{
    Wording& w = *static_cast<Wording*>(context);
    const NamedEntry& a = (*w.entries)[fault.entry];
    const NamedEntry& b = (*w.entries)[fault.other];
    const std::string installed = "\"" + showName(a.installedName) + "\"";
    std::string text, code = "names.refused";
    switch (fault.kind) {
    case PAYLOAD_ENTRY_NAME:
        text = a.label + " (name \"" + showName(a.entryName) + "\"): the name " + problemWords(fault.problem, fault.at);
        break;
    case PAYLOAD_INSTALLED_NAME:
        // Returning here adds no NameFault. The same name was already judged as the entry's own
        // name.
        if (a.installedName == a.entryName)
            return;
        text = a.label + ": the record " + installed + " it is installed under " +
               problemWords(fault.problem, fault.at);
        break;
    case PAYLOAD_RESERVED_NAME:
        code = "names.reserved";
        text = a.label + ": installed as " + installed + ", in the place of " + reservedWords(fault.at);
        break;
    case PAYLOAD_NAMES_CLASH:
        switch (fault.clash) {
        // The two names do not conflict, so there is nothing to say.
        case NAMES_APART:
            return;
        case NAMES_SAME_FILE:
            // The same clash is reported for both orders, and only the one with the lower index as
            // entry is kept. For example, entries 2 and 5 give one message under entry 2.
            if (fault.other < fault.entry)
                return;
            code = "names.same-file";
            text = a.label + " and " + b.label + " are both installed as " + installed +
                   " (letter case, \"/\" or \"\\\" and trailing dots do not count)";
            break;
        case NAMES_TEMPORARY:
            code = "names.temporary-name";
            text = b.label + " is installed as \"" + showName(b.installedName) + "\", the temporary name under which " +
                   a.label + " is staged";
            break;
        case NAMES_FOLDER:
            code = "names.file-and-folder";
            text = b.label + " is installed as \"" + showName(b.installedName) + "\", inside " + a.label +
                   ", which is installed as " + installed +
                   " (or staged as its \".tmp\"): one name cannot be a file and a folder";
            break;
        }
        break;
    }
    // A clash is filed under fault.entry, even when the text names the other entry first.
    w.faults.push_back(NameFault{fault.entry, code, text});
}

} // namespace

std::string installNameProblem(const std::string& name)
{
    // These checks run before the core rule because it takes a C string. For example, "a\0b" would
    // be judged only as "a".
    if (name.empty())
        return "is empty";
    if (name.size() >= kMaxPath)
        return "is longer than a Windows path";
    if (std::memchr(name.data(), 0, name.size()))
        return "contains a NUL byte";
    // at is handed to problemWords only as the core set it; problemWords reads it only for the
    // problems that point at a part or a byte.
    const char* at = nullptr;
    NameProblem problem = ::installNameProblem(name.c_str(), &at);
    return problemWords(problem, at);
}

std::vector<NameFault> payloadNameFaults(const std::vector<NamedEntry>& entries)
{
    std::vector<PayloadName> names;
    // The pointers go into entries' own strings, which stay unchanged for the whole check.
    for (const NamedEntry& e : entries)
        names.push_back(PayloadName{e.entryName.c_str(), e.installedName.c_str()});
    Wording w{&entries, {}};
    checkPayloadNames(names.data(), static_cast<uint32_t>(names.size()), wordFault, &w);
    return w.faults;
}

int hasFolderPart(const std::string& name)
{
    // For example, "a\\b.txt" gives part "b.txt" with '\\' before it, so the result is 1. "b.txt"
    // gives part == name, so the result is 0.
    const char* part = fileNamePart(name.c_str());
    return part != name.c_str() && (part[-1] == '\\' || part[-1] == '/') ? 1 : 0;
}

} // namespace tool
