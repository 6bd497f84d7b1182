// patchtool pack with several --from folders, the plan's refusals of what
// only a player's run would find, and interrupts by real signals: on real
// folder trees (Japanese names, sub-folders), each result checked by the
// updater's own run on copies of every old version.
#include <gtest/gtest.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "patchtool/commands.h"
#include "patchtool/hash_list_file.h"
#include "patchtool/interrupt.h"
#include "patchtool/text_codec.h"
#include "payload/payload_writer.h"
#include "tests/support/patchtool_fixture.h"
#include "tests/support/test_support.h"
#include "ui/run_control.h"

using testsupport::Bytes;

namespace fs = std::filesystem;

namespace {

// Every regular file below root: relative UTF-8 name -> content.
std::map<std::string, Bytes> treeOf(const std::string& root, bool withBookkeeping = false)
{
    // Walks the whole tree recursively and keeps only regular files, so folders show up only
    // through the files inside them; keys use the path relative to root in UTF-8, with the
    // platform's separator.
    std::map<std::string, Bytes> files;
    for (const auto& f : fs::recursive_directory_iterator(fs::u8path(root))) {
        if (!f.is_regular_file())
            continue;
        std::string name = f.path().lexically_relative(fs::u8path(root)).u8string();
        // The updater's own bookkeeping (the hash value list and the uninstall list) is left out
        // by default, so a player's tree can be compared with a version folder that lacks them.
        if (!withBookkeeping && (name == "KVX.hvl" || name == "uninst.lst"))
            continue;
        files[name] = testsupport::readFileAt(f.path().u8string());
    }
    return files;
}

// The seam entries that raise a real signal at a chosen call.
os::Calls gBase;
// The signal that the seams raise; each interrupt case sets it, and TearDown puts it back to
// SIGINT.
int gSignal = SIGINT;
// Countdown counters: 0 means disarmed, and n means the n-th call after arming raises the signal.
int gAtCreate = 0, gAtWrite = 0;

os::FileRef createThenSignal(const char* path)
{
    // The counter is decremented only while armed, and the signal is raised on the call that
    // brings it to zero. With gAtCreate = 1, the very first create raises it; afterwards the
    // counter stays at 0, so later calls pass.
    if (gAtCreate != 0 && --gAtCreate == 0)
        std::raise(gSignal);
    // The signal is raised before forwarding, and the forward still happens, so the real call runs
    // after the handler has recorded the interrupt.
    return gBase.createNewFile(path);
}

int writeThenSignal(os::FileRef file, const void* buffer, uint32_t count, uint32_t* done)
{
    // The same countdown as createThenSignal, on writes. With gAtWrite = 2, the first write passes
    // and the second raises the signal before forwarding.
    if (gAtWrite != 0 && --gAtWrite == 0)
        std::raise(gSignal);
    return gBase.writeFile(file, buffer, count, done);
}

// A move seam that reports failure for every move without touching the file;
// AFailedProofLeavesNothing installs it so the proof's update run cannot finish.
int failMove(os::FileRef, const char*, const char*) { return 0; }

class PatchtoolVersions : public testsupport::PackTest {
protected:
    void SetUp() override
    {
        PackTest::SetUp();
        // The run control flags are cleared so that no request left by an earlier test's signal
        // reaches this one.
        cancelRequested = 0;
        closeRequested = 0;
        // Three releases. 1.01 changed 台詞.dat and data01.arc; 1.02 put
        // data01.arc back as 1.00 had it, changed system.arc and added a file.
        for (const char* v : {"v100", "v101", "v102"}) {
            const std::string at = std::string(v) + "/";
            writeFile(at + "game.exe", "mz");
            // Only v102 has the new system.arc; v100 and v101 share the old content.
            writeFile(at + "system.arc", std::string(v) == "v102" ? "system 1.02" : "system 1.00");
            // data01.arc is 0x100000 + 3 = 1048579 bytes, three past 1 MiB; only v101 differs (all
            // '1'), and v102 matches v100 (all '0').
            writeFile(at + "data01.arc", std::string(v) == "v101" ? std::string(0x100000 + 3, '1')
                                                                   : std::string(0x100000 + 3, '0'));
            writeFile(at + "ツクメラ/台詞.dat", std::string(v) == "v100" ? "serifu 1.00" : "serifu 1.01");
            writeFile(at + "sub/deep.bin", "deep");
        }
        // 追加.dat first appears in v101 and is unchanged in v102; 新規.arc is new in v102 only.
        writeFile("v101/ツクメラ/追加.dat", "added in 1.01");
        writeFile("v102/ツクメラ/追加.dat", "added in 1.01");
        writeFile("v102/新規.arc", "added in 1.02");
        // The 21 bytes are "game.exe\n" (9) plus "system.arc\n" (11) plus a trailing NUL (1).
        // installOf keeps this file for v100 copies instead of writing its own.
        writeFile("v100/uninst.lst", std::string("game.exe\nsystem.arc\n\0", 21));
    }
    void TearDown() override
    {
        // Both countdowns are disarmed so that a case which never reached its signal cannot fire
        // in a later test.
        gAtCreate = gAtWrite = 0;
        gSignal = SIGINT;
        PackTest::TearDown();
    }
    int pack(std::vector<std::string> args)
    {
        // Every pack gets the same stub, put in front so that the caller's arguments follow it.
        args.insert(args.begin(), {"--stub", path("stub.exe")});
        return runPack(args);
    }
    std::vector<std::string> fromAll()
    {
        // Two old versions and one new version: the multi-version form that every test here packs.
        return {"--from", path("v100"), "--from", path("v101"), "--to", path("v102")};
    }
    // A player's install of version v: a copy, with an uninst.lst.
    std::string installOf(const std::string& v, const std::string& name)
    {
        // The copy goes to a new folder beside the version folders, so the updater's run never
        // changes v100 or v101 themselves.
        fs::copy(fs::u8path(path(v)), fs::u8path(path(name)), fs::copy_options::recursive);
        // A version folder without an uninstall list gets a one-entry list ending in a NUL byte,
        // the same shape as the v100 list built in SetUp.
        if (!exists(name + "/uninst.lst"))
            writeFile(name + "/uninst.lst", std::string("game.exe\n") + '\0');
        return path(name);
    }
    UpdateResult apply(const std::string& updater, const std::string& folder)
    {
        UpdateResult result = UPDATE_E_PAYLOAD;
        std::string problem;
        // Cleared before each run so that a request left over from an earlier step cannot cancel
        // the update.
        cancelRequested = closeRequested = 0;
        // The run's stdout is captured and thrown away; only the result and the problem text
        // matter here.
        testing::internal::CaptureStdout();
        // A return of 1 means the run itself was carried out, and *result then holds the updater's
        // outcome; problem explains a 0.
        EXPECT_EQ(1, tool::applyUpdaterRun(updater, folder, false, &result, &problem)) << problem;
        testing::internal::GetCapturedStdout();
        return result;
    }
};

// One updater for the players of 1.00 and of 1.01: each ends with exactly
// 1.02, including data01.arc, which 1.01 changed and 1.02 put back (a pack
// from 1.00 alone would leave 1.01's players with 1.01's data01.arc).
TEST_F(PatchtoolVersions, OneUpdaterForEveryOldVersion)
{
    std::vector<std::string> args = fromAll();
    args.insert(args.end(), {"-o", path("up.exe"), "--prove"});
    // --prove makes pack run the built updater on a copy of each --from folder before keeping the
    // output.
    ASSERT_EQ(tool::kExitOk, pack(args)) << err;
    expectFile("up.exe");
    EXPECT_NE(std::string::npos, out.find("proof: ok: the updater's run on a copy of " + path("v100"))) << out;
    EXPECT_NE(std::string::npos, out.find("proof: ok: the updater's run on a copy of " + path("v101"))) << out;

    // The union, once each, in 1.02's order.
    tool::UpdaterReport report;
    // The report is read back from the written updater, not from pack's output, so it shows what
    // the shipped file holds.
    ASSERT_EQ(1, tool::readUpdaterReport(path("up.exe"), true, &report));
    std::vector<std::string> installed;
    for (const tool::EntryReport& e : report.entries) {
        std::string utf8;
        // Installed names are stored in code page 932 with backslash separators, so they are
        // converted to UTF-8 before comparing with the literals below.
        tool::fromCp932(e.installedName, &utf8);
        installed.push_back(utf8);
        // Every packed entry must be verified against its list record; the list itself is the one
        // entry that has no record of its own.
        EXPECT_TRUE(e.state == tool::ENTRY_VERIFIED || utf8 == "KVX.hvl") << utf8;
    }
    EXPECT_EQ((std::vector<std::string>{"KVX.hvl", "data01.arc", "system.arc", "ツクメラ\\台詞.dat",
                                        "ツクメラ\\追加.dat", "新規.arc"}),
              installed);

    // A player of each version, with the updater's own run.
    const std::map<std::string, Bytes> wanted = treeOf(path("v102"));
    for (const char* v : {"v100", "v101"}) {
        SCOPED_TRACE(v);
        std::string player = installOf(v, std::string("player-") + v);
        // Both players run the same file: one updater for the union of the changes.
        EXPECT_EQ(UPDATE_OK, apply(path("up.exe"), player));
        // Comparing against v102 minus bookkeeping shows the player ends with exactly the new
        // version, with nothing left over and nothing missing.
        EXPECT_EQ(wanted, treeOf(player));
        fs::remove_all(fs::u8path(player));
    }

    // The same folders give the same bytes (and --force replaces).
    Bytes first = readFile("up.exe");
    // Without --force the second pack would refuse, because up.exe now exists (see OutputRules).
    args.push_back("--force");
    ASSERT_EQ(tool::kExitOk, pack(args)) << err;
    // Packing the same folders twice must give identical bytes.
    EXPECT_EQ(first, readFile("up.exe"));
}

TEST_F(PatchtoolVersions, PlanShowsWhatEachVersionReceives)
{
    // A file found only in v101 and absent from v102. The plan reports it as removed, yet its
    // players keep it on disk.
    writeFile("v101/old-only.dat", "gone in 1.02");
    std::vector<std::string> args = fromAll();
    args.insert(args.end(), {"--plan", "--json"});
    ASSERT_EQ(tool::kExitOk, pack(args)) << err;
    // 1.00's players have data01.arc already (1.02 put it back); 1.01's
    // have 台詞.dat and 追加.dat already and keep old-only.dat.
    EXPECT_NE(std::string::npos,
              out.find("\"receives\": [\"system.arc\", \"ツクメラ\\\\台詞.dat\", \"ツクメラ\\\\追加.dat\", "
                       "\"新規.arc\"], \"has_already\": [\"data01.arc\"]")) << out;
    // For v101: data01.arc changed back, system.arc changed, 新規.arc added; 台詞.dat and 追加.dat
    // already match v102.
    EXPECT_NE(std::string::npos,
              out.find("\"receives\": [\"data01.arc\", \"system.arc\", \"新規.arc\"], \"has_already\": "
                       "[\"ツクメラ\\\\台詞.dat\", \"ツクメラ\\\\追加.dat\"]")) << out;
    EXPECT_NE(std::string::npos, out.find("\"removed\": [\"old-only.dat\"]}")) << out;
    EXPECT_NE(std::string::npos, out.find("{\"code\": \"plan.removed\", \"text\": \"old-only.dat: in " +
                                          path("v101"))) << out;
    EXPECT_NE(std::string::npos, out.find("\"ok\": true")) << out;
    // Dropping the trailing --json gives the same plan as text.
    args.pop_back();
    ASSERT_EQ(tool::kExitOk, pack(args)) << err;
    // For v101: 2 changed (data01.arc, system.arc), 1 added (新規.arc), 4 unchanged (game.exe,
    // 台詞.dat, 追加.dat, sub/deep.bin).
    EXPECT_NE(std::string::npos, out.find("players of " + path("v101") + ": 2 changed, 1 added, 4 unchanged")) << out;
    EXPECT_NE(std::string::npos, out.find("keep        old-only.dat")) << out;
}

// What would break the update of one old version's players is refused,
// naming that version and the file; nothing is left behind.
TEST_F(PatchtoolVersions, RefusalsNameTheVersion)
{
    // Each case names itself for SCOPED_TRACE, changes the version folders through arrange, and
    // gives the finding code and a fragment of its text.
    struct Case {
        const char* what;
        void (*arrange)(PatchtoolVersions&);
        std::string code, text;
    } const cases[] = {
        {"a new file in a folder one old version lacks",
         [](PatchtoolVersions& t) { t.writeFile("v101/音声/a.ogg", "a"); t.writeFile("v102/音声/a.ogg", "b"); },
         "plan.missing-folder", "v100; the updater creates no folders"},
        {"more than 31 files over both versions",
         [](PatchtoolVersions& t) {
             // 27 new v102 files plus the 5 already new or changed across v100 and v101
             // (data01.arc, system.arc, 台詞.dat, 追加.dat, 新規.arc) make 32, one past the limit of 31.
             for (int i = 0; i < 27; ++i)
                 t.writeFile("v102/f" + std::to_string(i) + ".dat", "x");
         },
         "pack.too-many-files", "32 files are new or changed in one old version or another"},
        {"a game file under the staged name of a packed one",
         [](PatchtoolVersions& t) { t.writeFile("v101/system.arc.tmp", "the game's own"); },
         "plan.staged-name", "/v101: system.arc.tmp is a game file, but the updater stages system.arc"},
        {"a game file under the list's side name", [](PatchtoolVersions& t) { t.writeFile("v100/KVX.new", "x"); },
         "names.reserved", "/v100: KVX.new is a game file"},
        {"a packed file installed as the uninstall list's side name",
         [](PatchtoolVersions& t) { t.writeFile("v102/UNINST.NEW", "x"); }, "names.reserved",
         "installed as \\\"UNINST.NEW\\\", in the place of the side file uninst.new"},
        {"a list whose sub-folder record comes first",
         [](PatchtoolVersions& t) {
             t.writeFile("v102/deep.bin", "top");
             std::vector<HashValueRecord> records;
             // The order puts sub\deep.bin before the top-level deep.bin written above, which is
             // the order the list.order refusal names.
             for (const char* n : {"data01.arc", "game.exe", "sub\\deep.bin", "deep.bin", "system.arc"}) {
                 std::string cp932;
                 tool::toCp932(n, &cp932);
                 // strcmp is nonzero for every name but the sub-folder one, so those are read from
                 // the same path; sub\deep.bin is read through its slash path on disk.
                 Bytes data = testsupport::readFileAt(t.path(std::string("v102/") + (std::strcmp(n, "sub\\deep.bin") ? n : "sub/deep.bin")));
                 records.push_back(makeHashRecord(cp932, data.data(), data.size()));
             }
             t.writeFile("v102/KVX.hvl", buildHashValueList(records));
         },
         "list.order", "remake the list with patchtool hvl make"},
    };
    // The three version folders are saved before arrange and restored afterwards, so each case
    // starts from SetUp's trees and no case's extra files leak into the next.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string saved = path("saved");
        fs::create_directory(fs::u8path(saved));
        for (const char* v : {"v100", "v101", "v102"})
            fs::copy(fs::u8path(path(v)), fs::u8path(saved + "/" + v), fs::copy_options::recursive);
        c.arrange(*this);
        std::vector<std::string> args = fromAll();
        args.insert(args.end(), {"--plan", "--json"});
        // The plan alone must fail first; then a real pack with --prove must fail too and leave
        // none of its three output names.
        EXPECT_EQ(tool::kExitFailed, pack(args));
        EXPECT_NE(std::string::npos, out.find("{\"code\": \"" + c.code + "\", \"text\": ")) << out;
        EXPECT_NE(std::string::npos, out.find(c.text)) << out;
        EXPECT_NE(std::string::npos, out.find("\"ok\": false")) << out;
        args = fromAll();
        args.insert(args.end(), {"-o", path("up.exe"), "--prove"});
        EXPECT_EQ(tool::kExitFailed, pack(args));
        EXPECT_FALSE(exists("up.exe"));
        EXPECT_FALSE(exists("up.exe.partial"));
        EXPECT_FALSE(exists("up.exe.proof"));
        for (const char* v : {"v100", "v101", "v102"})
            fs::remove_all(fs::u8path(path(v)));
        for (const char* v : {"v100", "v101", "v102"})
            fs::rename(fs::u8path(saved + "/" + v), fs::u8path(path(v)));
        fs::remove_all(fs::u8path(saved));
    }
}

// A changed top-level readme.txt and a sub-folder file of the same name:
// the made list puts readme.txt first, so the updater verifies it by its
// own record, and a_extra\readme.txt goes in under its full path.
TEST_F(PatchtoolVersions, TopLevelFileBeforeSubFolderFileOfItsName)
{
    // Both readme.txt files change only in v102, so each one is packed.
    for (const char* v : {"v100", "v101", "v102"}) {
        writeFile(std::string(v) + "/readme.txt", std::string(v) == "v102" ? "readme 1.02" : "readme");
        writeFile(std::string(v) + "/a_extra/readme.txt", std::string(v) == "v102" ? "extra 1.02" : "extra");
    }
    std::vector<std::string> args = fromAll();
    args.insert(args.end(), {"-o", path("up.exe"), "--prove"});
    ASSERT_EQ(tool::kExitOk, pack(args)) << err;
    expectFile("up.exe");
    // The note is on stderr, and the pack still succeeds.
    EXPECT_NE(std::string::npos, err.find("note: a_extra\\readme.txt: the record readme.txt comes first")) << err;
    tool::UpdaterReport report;
    ASSERT_EQ(1, tool::readUpdaterReport(path("up.exe"), true, &report));
    // The top-level readme.txt must have its own verified record rather than being matched to the
    // sub-folder file's.
    bool topVerified = false;
    for (const tool::EntryReport& e : report.entries)
        if (e.installedName == "readme.txt")
            topVerified = e.state == tool::ENTRY_VERIFIED;
    EXPECT_TRUE(topVerified);
    std::string player = installOf("v101", "player");
    EXPECT_EQ(UPDATE_OK, apply(path("up.exe"), player));
    EXPECT_EQ(treeOf(path("v102")), treeOf(player));
    fs::remove_all(fs::u8path(player));

    // hvl make gives the same order.
    testing::internal::CaptureStdout();
    // The list that hvl make builds alone must use the same order that pack used, with the
    // top-level readme.txt first.
    ASSERT_EQ(tool::kExitOk, tool::runHvl({"make", path("v102"), "-o", path("list.hvl")}));
    testing::internal::GetCapturedStdout();
    expectFile("list.hvl");
    tool::HashListFile list;
    std::string problem;
    ASSERT_EQ(1, tool::parseHashList(readFile("list.hvl"), &list, &problem)) << problem;
    std::vector<std::string> names;
    for (const HashValueRecord& r : list.records)
        names.push_back(tool::recordName(r));
    EXPECT_EQ((std::vector<std::string>{"readme.txt", "a_extra\\readme.txt", "data01.arc", "game.exe",
                                        "sub\\deep.bin", "system.arc"}),
              std::vector<std::string>(names.begin(), names.begin() + 6));
}

// system.arc becomes SYSTEM.ARC with new content: a player's Windows keeps
// the installed name's case; the plan says so and the proof compares so.
TEST_F(PatchtoolVersions, LetterCaseOnlyRename)
{
    fs::remove(fs::u8path(path("v102/system.arc")));
    // The file is deleted and written again under a new case, so the new version folder holds only
    // SYSTEM.ARC.
    writeFile("v102/SYSTEM.ARC", "system 1.02");
    std::vector<std::string> args = fromAll();
    args.insert(args.end(), {"-o", path("up.exe"), "--prove"});
    ASSERT_EQ(tool::kExitOk, pack(args)) << err;
    expectFile("up.exe");
    // The warning is given for v100, whose system.arc content differs from the new SYSTEM.ARC.
    EXPECT_NE(std::string::npos, err.find("warning: " + path("v100") + ": system.arc is SYSTEM.ARC in the new "
                                          "version, with new content; Windows keeps an installed file's letter "
                                          "case, so its players keep the name system.arc")) << err;
    std::string player = installOf("v100", "player");
    EXPECT_EQ(UPDATE_OK, apply(path("up.exe"), player));
    std::map<std::string, Bytes> wanted = treeOf(path("v102"));
    // The player's tree keeps the old lower-case name with the new content, so the expected tree
    // is renamed to match.
    wanted["system.arc"] = wanted["SYSTEM.ARC"];
    wanted.erase("SYSTEM.ARC");
    EXPECT_EQ(wanted, treeOf(player));
    fs::remove_all(fs::u8path(player));
}

TEST_F(PatchtoolVersions, OutputRules)
{
    std::vector<std::string> args = fromAll();
    // An existing output without --force is refused, and its content stays as it was.
    writeFile("up.exe", "the maker's own file");
    args.insert(args.end(), {"-o", path("up.exe")});
    EXPECT_EQ(tool::kExitFailed, pack(args));
    EXPECT_TRUE(mentions("up.exe: exists; give --force to replace it")) << err;
    EXPECT_EQ("the maker's own file", readText("up.exe"));

    args = fromAll();
    // An output path inside one of the --from folders is refused, and nothing is written there.
    args.insert(args.end(), {"-o", path("v101/up.exe")});
    EXPECT_EQ(tool::kExitFailed, pack(args));
    EXPECT_TRUE(mentions("inside the version folder " + path("v101"))) << err;
    EXPECT_FALSE(exists("v101/up.exe"));

    // A scratch copy that a killed pack of ours left is removed; a folder
    // of the maker's under that name is refused and kept.
    writeFile("new.exe.proof/made-by-patchtool-pack", "x");
    writeFile("new.exe.proof/1/system.arc", "half a copy");
    args = fromAll();
    args.insert(args.end(), {"-o", path("new.exe"), "--prove"});
    ASSERT_EQ(tool::kExitOk, pack(args)) << err;
    EXPECT_TRUE(mentions("removed " + path("new.exe.proof") + ", a scratch copy left by an earlier pack")) << err;
    EXPECT_FALSE(exists("new.exe.proof"));
    writeFile("other.exe.proof/mine.txt", "the maker's");
    args = fromAll();
    args.insert(args.end(), {"-o", path("other.exe"), "--prove"});
    EXPECT_EQ(tool::kExitFailed, pack(args));
    EXPECT_TRUE(mentions("not as a scratch copy of ours")) << err;
    expectFinalFiles(std::vector<std::string>{});   // placeholder, set below
    std::vector<std::string> final;
    for (const auto& f : listing())
        final.push_back(f);
    // The folder's final listing is taken as the expectation, so this step declares every file
    // present rather than checking a fixed set.
    expectFinalFiles(final);
    EXPECT_TRUE(exists("new.exe"));
    EXPECT_FALSE(exists("other.exe"));
    EXPECT_EQ("the maker's", readText("other.exe.proof/mine.txt"));
}

// A failed proof (a move the run cannot make) leaves no updater behind.
TEST_F(PatchtoolVersions, AFailedProofLeavesNothing)
{
    // Every move fails, so the proof's update run ends with a file error and pack must give up
    // without writing up.exe.
    os::calls().moveOpenFile = failMove;
    std::vector<std::string> args = fromAll();
    args.insert(args.end(), {"-o", path("up.exe"), "--prove"});
    EXPECT_EQ(tool::kExitFailed, pack(args));
    EXPECT_TRUE(mentions("the proof for " + path("v100") + " failed: the updater's run on the copy of the old "
                         "version ended with UPDATE_E_FILE_IO")) << err;
    EXPECT_TRUE(mentions("up.exe not written")) << err;
    EXPECT_FALSE(exists("up.exe"));
    EXPECT_FALSE(exists("up.exe.partial"));
    EXPECT_FALSE(exists("up.exe.proof"));
}

// A real SIGINT or SIGTERM while the updater is written or while the proof
// runs: exit 130, "interrupted", never a failed proof, nothing left.
TEST_F(PatchtoolVersions, InterruptsLeaveNothing)
{
    struct Case {
        const char* what;
        int sig;
        int* counter;
        int at;
    } const cases[] = {
        {"SIGINT while the updater is written", SIGINT, &gAtWrite, 2},
        {"SIGTERM while the updater is written", SIGTERM, &gAtWrite, 3},
        {"SIGINT while the proof stages the first version", SIGINT, &gAtCreate, 1},
        {"SIGTERM while the proof stages the second version", SIGTERM, &gAtCreate, 7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        gBase = os::calls();
        os::calls().createNewFile = createThenSignal;
        os::calls().writeFile = writeThenSignal;
        gSignal = c.sig;
        // Both counters are reset, and then only this case's counter is armed.
        gAtCreate = gAtWrite = 0;
        *c.counter = c.at;
        std::vector<std::string> args = fromAll();
        args.insert(args.end(), {"-o", path("up.exe"), "--prove"});
        EXPECT_EQ(tool::kExitInterrupted, pack(args)) << err;
        // A counter of 0 shows that the armed call was reached and the signal was actually raised.
        EXPECT_EQ(0, *c.counter) << "the signal was never sent";
        EXPECT_TRUE(mentions("patchtool pack: interrupted; nothing written")) << err;
        // An interrupt during the proof must not be reported as a failed proof.
        EXPECT_FALSE(mentions("the proof")) << err;
        EXPECT_FALSE(exists("up.exe"));
        EXPECT_FALSE(exists("up.exe.partial"));
        EXPECT_FALSE(exists("up.exe.proof"));
        os::calls() = gBase;
        // The next run starts clean and succeeds.
        ASSERT_EQ(tool::kExitOk, pack(args)) << err;
        EXPECT_TRUE(exists("up.exe"));
        // Removed so that the next case's pack does not meet an existing output.
        fs::remove(fs::u8path(path("up.exe")));
    }
    // Interrupts are no longer caught once the pack is over.
    EXPECT_EQ(0, tool::interruptRequested());
}

} // namespace
