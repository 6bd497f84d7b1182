/*
 * Decides which paths of a version folder are left out and which are system junk. matchesPattern
 * runs a recursive glob in which "*" and "?" stop at either separator and ASCII letters fold. A
 * pattern without a separator is tried against each part of the path in turn. isExcluded consults
 * the file-scope pattern list, which setExcludePatterns replaces wholesale, so the patterns must
 * be set before any folder is listed.
 */
#include "patchtool/folder_filter.h"

#include <cstring>

#include "patchtool/hash_list_file.h"
#include "patchtool/text_codec.h"

namespace tool {
namespace {

// The list is empty until setExcludePatterns is called; while it is empty, isExcluded returns 0
// for every path.
std::vector<std::string> gExcludes;

// Only A to Z fold, so the bytes of non-ASCII letters must match exactly.
char foldedAscii(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }
bool isSeparator(char c) { return c == '/' || c == '\\'; }

// Glob match of p against s from the given positions.
bool globMatch(const std::string& p, size_t pi, const std::string& s, size_t si)
{
    while (pi < p.size()) {
        // A star first tries the rest of the pattern at si, then one byte further each time, and
        // gives up at the end of s or at a separator. For example, "*.bak" against "x.bak" fails
        // at k=0 and matches at k=1.
        if (p[pi] == '*') {
            for (size_t k = si;; ++k) {
                if (globMatch(p, pi + 1, s, k))
                    return true;
                if (k >= s.size() || isSeparator(s[k]))
                    return false;
            }
        }
        if (si >= s.size())
            return false;
        if (p[pi] == '?') {
            if (isSeparator(s[si]))
                return false;
            // One character: a UTF-8 lead byte and its continuation bytes.
            ++si;
            while (si < s.size() && (static_cast<unsigned char>(s[si]) & 0xC0) == 0x80)
                ++si;
            ++pi;
            continue;
        }
        if (isSeparator(p[pi]) ? !isSeparator(s[si]) : foldedAscii(p[pi]) != foldedAscii(s[si]))
            return false;
        ++pi;
        ++si;
    }
    // The pattern is used up, so the match holds only if the path is used up too.
    return si == s.size();
}

// The result is never empty: "" gives one empty part and "a//b" gives "a", "", "b". This is why
// back() in isJunkName always has a part to return.
std::vector<std::string> parts(const std::string& path)
{
    std::vector<std::string> out(1);
    for (char c : path) {
        if (isSeparator(c))
            out.emplace_back();
        else
            out.back() += c;
    }
    return out;
}

} // namespace

int matchesPattern(const std::string& pattern, const std::string& path)
{
    if (pattern.empty())
        return 0;
    bool anchored = false;
    for (char c : pattern)
        anchored = anchored || isSeparator(c);
    if (anchored)
        return globMatch(pattern, 0, path, 0) ? 1 : 0;
    // Each part is tried alone, so "__MACOSX" matches "__MACOSX/x/y" and with it everything below
    // that folder.
    for (const std::string& part : parts(path))
        if (globMatch(pattern, 0, part, 0))
            return 1;
    return 0;
}

void setExcludePatterns(const std::vector<std::string>& patterns) { gExcludes = patterns; }

int isExcluded(const std::string& path)
{
    for (const std::string& p : gExcludes)
        if (matchesPattern(p, path))
            return 1;
    return 0;
}

int isJunkName(const std::string& path)
{
    const std::string name = parts(path).back();
    // These names hold no wildcards, so this is a case-insensitive exact match of the last part:
    // "sub/THUMBS.DB" gives 1.
    for (const char* junk : {"thumbs.db", "desktop.ini", ".ds_store"})
        if (globMatch(junk, 0, name, 0))
            return 1;
    return 0;
}

std::vector<std::string> junkWarnings(const std::vector<std::string>& names,
                                      const std::vector<HashValueRecord>* listed)
{
    std::vector<std::string> warnings;
    for (const std::string& name : names) {
        std::string utf8 = showName(name);
        if (!isJunkName(utf8) || isExcluded(utf8))
            continue;
        bool named = false;
        // With no list, nothing can name the file, so every junk file that is not excluded is
        // warned about.
        if (listed)
            for (const HashValueRecord& r : *listed)
                named = named || lowered(recordName(r)) == lowered(name);
        if (!named)
            warnings.push_back(utf8 + ": a file the system leaves behind (Thumbs.db, desktop.ini, .DS_Store), "
                                      "not a game file; it would ship to every player (--exclude it, or name it "
                                      "in the new version's KVX.hvl to ship it)");
    }
    return warnings;
}

} // namespace tool
