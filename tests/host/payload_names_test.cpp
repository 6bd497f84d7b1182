// One table of payloads, each run through the real update run, through the
// patch tool's pack plan and through verify: the updater must refuse, before
// it writes a byte, exactly the payloads pack refuses to write (so that no
// packed updater ends with the "damaged" warning on a player's machine) and
// verify fails on an updater file that holds one.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "patchtool/commands.h"
#include "patchtool/pack_plan.h"
#include "patchtool/text_codec.h"
#include "payload/payload_names.h"
#include "tests/support/update_fixture.h"

using namespace updatetest;

namespace {

struct NameCase {
    const char* label;
    std::vector<std::string> names;     // the entries in table order, code page 932
    // Record names of a hash value list carried first as "KVX.hvl", each
    // with the checksum of the entries' data; none: no list.
    std::vector<std::string> records;
    bool accepted;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.label; }

Bytes someData() { return pattern(64, 30); }

NameCase refused(const char* label, std::vector<std::string> names, std::vector<std::string> records = {})
{
    return NameCase{label, std::move(names), std::move(records), false};
}

NameCase accepted(const char* label, std::vector<std::string> names, std::vector<std::string> records = {})
{
    return NameCase{label, std::move(names), std::move(records), true};
}

// An entry whose name is fine, and a record matching it that names another file.
NameCase viaRecord(const char* label, const std::string& recordName, bool isAccepted = false)
{
    return NameCase{label, {"data.arc"}, {recordName}, isAccepted};
}

std::vector<PackEntry> payloadOf(const NameCase& c)
{
    std::vector<PackEntry> entries;
    if (!c.records.empty()) {
        std::vector<HashValueRecord> records;
        for (const std::string& r : c.records)
            records.push_back(record(r, someData()));
        entries.push_back(entry(kHashListFileName, buildHashValueList(records)));
    }
    for (const std::string& n : c.names)
        entries.push_back(entry(n, someData()));
    return entries;
}

// The problems pack finds with the same payload: the list given as --hvl,
// the files as NAME=PATH with their names in UTF-8.
std::vector<std::string> packProblems(const NameCase& c)
{
    tool::PackRequest request;
    std::vector<HashValueRecord> records;
    for (const std::string& r : c.records)
        records.push_back(record(r, someData()));
    if (!c.records.empty()) {
        request.records = &records;
        request.recordsFrom = "list.hvl";
        request.items.push_back(tool::PackItem{kHashListFileName, "list.hvl", 16 + 64 * records.size()});
    }
    for (const std::string& n : c.names) {
        std::string utf8;
        if (!tool::fromCp932(n, &utf8))
            return {"the name has no UTF-8 form to give pack"};
        request.items.push_back(tool::PackItem{utf8, "in/" + utf8, someData().size()});
    }
    request.stubSize = 0x1000;
    tool::PackPlan plan;
    std::vector<std::string> texts;
    for (const tool::Finding& f : tool::planPack(request, &plan))
        texts.push_back(f.text);
    return texts;
}

std::string joined(const std::vector<std::string>& lines)
{
    std::string all;
    for (const std::string& l : lines)
        all += l + "\n";
    return all;
}

class PayloadNamesTest : public UpdateTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(PayloadNamesTest, TheUpdaterAndPackAgree)
{
    const NameCase& c = GetParam();
    std::error_code ec;
    std::filesystem::create_directory(path("game/sub"), ec);
    expectFile("game/sub/");
    install(kUninstallListName, std::string(1, '\0'));
    buildUpdater(payloadOf(c));
    FolderState before = folderState();
    withDialog();

    UpdateResult result = run();
    std::string problems = joined(packProblems(c));
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    int verified = tool::runVerify({path("setup.exe")});
    std::string verifyOut = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();

    if (c.accepted) {
        EXPECT_EQ(UPDATE_OK, result);
        EXPECT_EQ("", problems);
        EXPECT_EQ(tool::kExitOk, verified) << verifyOut;
        for (size_t i = 0; i < c.names.size(); ++i) {
            std::string native = nativeName(c.records.empty() ? c.names[i] : c.records.at(i));
            EXPECT_EQ(someData(), installed(native)) << native;
            uninstall(native);
        }
        // The folder check's listing takes every 0x5C for "/", trail bytes
        // included, so installed files are taken away instead of declared.
        uninstall(kHashListFileName);
        expectFinalFiles({"setup.exe", "game/sub/", "game/uninst.lst"});
    } else {
        // Refused before staging: no file created, no attribute changed,
        // not even a status text shown.
        EXPECT_EQ(UPDATE_E_PAYLOAD, result);
        EXPECT_EQ(before, folderState());
        EXPECT_TRUE(only({"create", "attrs", "delete", "move", "text", "pump"}).empty());
        expectFinalFiles({"setup.exe", "game/sub/", "game/uninst.lst"});
        EXPECT_NE("", problems) << "pack would write an updater that refuses its own payload";
        EXPECT_EQ(tool::kExitFailed, verified) << verifyOut;
        EXPECT_NE(std::string::npos, verifyOut.find("refused")) << verifyOut;
    }
}

std::string labelOf(const ::testing::TestParamInfo<NameCase>& info) { return info.param.label; }

INSTANTIATE_TEST_SUITE_P(
    LeavingTheFolder, PayloadNamesTest,
    ::testing::Values(refused("ParentFolder", {"..\\evil.txt"}), refused("ParentFolderWithSlash", {"../evil.txt"}),
                      refused("ParentFolderInTheMiddle", {"sub\\..\\..\\evil.txt"}), refused("OnlyDotDot", {".."}),
                      refused("LeadingBackslash", {"\\evil.txt"}), refused("LeadingSlash", {"/evil.txt"}),
                      refused("Drive", {"C:\\evil.txt"}), refused("DriveRelative", {"C:evil.txt"}),
                      refused("Unc", {"\\\\server\\share\\evil.txt"}),
                      refused("DevicePath", {"\\\\?\\C:\\evil.txt"}), refused("Empty", {""}),
                      refused("Stream", {"a.txt:evil"}),
                      // "ソ" ends in 0x5C; the separator after it is a real one.
                      refused("ParentAfterADoubleByteCharacter", {"\x83\x5C\\..\\..\\evil.txt"}),
                      refused("HalfADoubleByteCharacter", {"a\x83"}),
                      viaRecord("RecordWithParentFolder", "..\\data.arc"),
                      viaRecord("RecordWithDrive", "C:\\data.arc"),
                      viaRecord("RecordUnc", "\\\\server\\share\\data.arc"),
                      viaRecord("RecordAbsolute", "/tmp/data.arc"),
                      viaRecord("RecordParentInTheMiddle", "sub\\..\\..\\data.arc")),
    labelOf);

// Names that Windows would refuse, open as a device, or resolve to another
// name than the one the uninstall list records.
INSTANTIATE_TEST_SUITE_P(
    NoWindowsFileName, PayloadNamesTest,
    ::testing::Values(refused("Dot", {"."}), refused("Space", {" "}), refused("DotInAFolder", {"sub\\."}),
                      refused("SpaceInAFolder", {"sub\\ "}), refused("DotFolder", {".\\x.txt"}),
                      refused("EmptyFolderPart", {"sub\\\\x.txt"}), refused("TrailingDot", {"x.txt."}),
                      refused("Device", {"con.arc"}), refused("DeviceInAFolder", {"sub\\nul.txt"}),
                      refused("DeviceWithASpaceBeforeTheDot", {"nul .txt"}),
                      refused("DeviceWithTwoExtensions", {"COM1.tar.gz"}), refused("ConsoleInput", {"CONIN$"}),
                      refused("DeviceAsAFolder", {"lpt9\\x.txt"}), refused("ReservedCharacter", {"a?.txt"}),
                      refused("ControlCharacter", {"a\x01.txt"}),
                      viaRecord("RecordWithADeviceFolder", "Aux\\data.arc"),
                      viaRecord("RecordWithATrailingDotFolder", "sub.\\data.arc")),
    labelOf);

// Two names in each other's way, and names the bookkeeping writes itself.
INSTANTIATE_TEST_SUITE_P(
    Together, PayloadNamesTest,
    ::testing::Values(
        refused("SameNameInAnotherCase", {"a.txt", "A.TXT"}),
        refused("SameNameWithTheOtherSeparator", {"sub\\a.txt", "sub/A.txt"}),
        refused("FullWidthLettersInAnotherCase", {"\x82\x60.txt", "\x82\x81.txt"}),
        refused("RecordNameEqualToAnotherEntry", {"x.arc", "sub\\x.ARC"}, {"sub\\X.arc"}),
        refused("SameNameWithATrailingDot", {"a.txt", "a.txt."}),
        refused("SameNameThroughADotFolderAndADoubleSeparator", {"sub\\a.txt", ".\\sub\\\\.\\a.txt "}),
        refused("AnEntryNamedLikeAnothersTemporaryFile", {"a", "A.tmp"}),
        refused("TemporaryNameOfALaterEntry", {"b.tmp", "b"}),
        refused("AFileAndAFolderOfTheSameName", {"sub\\x", "sub\\x\\y"}),
        refused("AFolderBeforeItsFile", {"sub\\X\\y", "sub\\x."}),
        refused("AFolderThroughARecord", {"d", "sub/D/e"}, {"sub\\d"}),
        refused("ATemporaryFileAsAFolder", {"sub\\x", "sub\\x.tmp\\y"}),
        refused("TheUninstallList", {"uninst.lst"}), refused("TheUninstallListInAnotherCase", {"Uninst.LST"}),
        refused("TheUninstallListsSideFile", {"Uninst.New"}), refused("TheHashValueListsSideFile", {"kvx.new"}),
        refused("ASideFileAsAFolder", {"KVX.new\\x"}), viaRecord("ASideFileAsAFolderThroughARecord", "KVX.new\\data.arc"),
        refused("TheListTwice", {"KVX.hvl", "kvx.HVL"})),
    labelOf);

// Near misses: names the rule must let through.
INSTANTIATE_TEST_SUITE_P(
    Accepted, PayloadNamesTest,
    ::testing::Values(
        accepted("PlainNames", {"data01000.arc", "system.arc"}), accepted("InAFolder", {"sub\\a.txt"}),
        accepted("LikeASideFileButLonger", {"kvx.new.dat", "uninst.lst.bak", "uninst.news"}),
        accepted("TemporaryNameWithMore", {"a", "a.tmp2", "a.tmpx"}),
        accepted("DeviceNameInsideAWord", {"console.arc", "com10.txt", "nullity"}),
        // 表 is 0x95 0x5C: "CON" after it is no part of its own, and ソ's
        // 0x5C is no separator.
        accepted("TrailByte5C", {"\x95\x5C" "CON.dat", "sub\\\x83\x5C.dat"}),
        accepted("DotsInsideAName", {"a..b", "..a"}),
        viaRecord("RecordIntoAFolder", "sub\\Data.ARC", true)),
    labelOf);

} // namespace
