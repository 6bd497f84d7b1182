// A power cut at any moment of a run, checked against the model of the disk
// that the in-memory install folder keeps (tests/fuzz/memory_fs.h):
// namespace changes reach the disk in the order they were made, a flush of
// any file commits every change before it, and a file's bytes are durable
// only as of its last flush; unflushed bytes read as zeros, or the file comes
// back at its last flushed size.
//
// For every seam call of a clean run, the power goes just before that call:
// every state the model allows the disk to show there must keep what the
// player counts on:
//   P1 every installed payload name holds its complete old bytes or its
//      complete new bytes, never zeros or a mix;
//   P2 KVX.hvl and uninst.lst each hold their old content or a complete new
//      content;
//   P3 the same updater run again on that state ends with UPDATE_OK and
//      exactly the state of one uninterrupted run;
//   P4 once the run has returned UPDATE_OK, a cut leaves exactly that state.
#include <gtest/gtest.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "payload/payload_writer.h"
#include "tests/fuzz/memory_fs.h"
#include "tests/support/update_fixture.h"
#include "ui/run_control.h"
#include "update/update_run.h"

using testsupport::Bytes;
using testsupport::bytesOf;
using updatetest::pattern;
using updatetest::record;

namespace {

const char kFolder[] = "C:\\Game";
const char kSelf[] = "C:\\Temp\\updater.exe";
const uint32_t kArchive = 0x20, kReadOnly = 0x1;

struct Placed {
    std::string name;       // relative to the install folder
    Bytes bytes;
    uint32_t attributes;
};

struct Scenario {
    const char* what;
    std::vector<PackEntry> payload;
    std::vector<Placed> before;     // the install folder before the run
};

std::string key(const std::string& name) { return memfs::canonical(std::string(kFolder) + "\\" + name); }

// The payload as it follows offset 0x40000 of an updater, from the writer.
Bytes payloadBytes(const std::vector<PackEntry>& entries)
{
    testsupport::TempDir dir;
    dir.create();
    std::string path = dir.path("updater.exe");
    std::string error;
    PackOptions options;
    EXPECT_EQ(writeUpdater(path, entries, options, &error), 1) << error;
    Bytes all = testsupport::readFileAt(path);
    return Bytes(all.begin() + kPayloadOffset, all.end());
}

PackEntry entry(const std::string& name, const Bytes& data) { return updatetest::entry(name, data); }

Bytes listOf(const std::vector<HashValueRecord>& records) { return buildHashValueList(records); }

const Bytes kBig = pattern(0x100000 + 777, 1);     // two chunks
const Bytes kSmall = pattern(300, 2);
const Bytes kEmpty;
const Bytes kSubData = pattern(5000, 3);
const Bytes kOldList = bytesOf(std::string("game.exe\ndata01.arc\n") + '\0');

// The installed list names the game's files, one of them gone; the payload's
// names every file of a full installation. Each also names a side file of
// the bookkeeping, which a cut may leave behind and which is never kept.
Bytes installedHashList()
{
    return listOf({record("game.exe", bytesOf("MZ")), record("data01.arc", bytesOf("old data01")),
                   record("movie.dat", bytesOf("not installed")), record("uninst.new", bytesOf("?"))});
}

Bytes payloadHashList()
{
    return listOf({record("game.exe", bytesOf("MZ")), record("data01.arc", kBig), record("data02.arc", kSmall),
                   record("empty.dat", kEmpty), record("sub\\extra.dat", kSubData),
                   record("movie.dat", bytesOf("not installed")), record("kvx.new", bytesOf("?"))});
}

std::vector<Scenario> scenarios()
{
    std::vector<Placed> game = {
        {"game.exe", bytesOf("MZ"), kArchive},
        {"data01.arc", bytesOf("old data01"), kArchive | kReadOnly},
        {"KVX.hvl", installedHashList(), kArchive},
        {"uninst.lst", kOldList, kArchive},
    };
    std::vector<Placed> leftovers = game;
    leftovers.push_back({"data01.arc.tmp", pattern(4096, 9), kArchive | kReadOnly});
    leftovers.push_back({"KVX.new", pattern(64, 10), kArchive});
    leftovers.push_back({"uninst.new", pattern(10, 11), kArchive});
    return {
        {"two chunks over a read-only file, a new file, an empty one and the hash value list",
         {entry("data01.arc", kBig), entry("DATA02.ARC", kSmall), entry("empty.dat", kEmpty),
          entry("KVX.hvl", payloadHashList())},
         game},
        {"leftovers of an interrupted earlier run",
         {entry("data01.arc", kBig), entry("data02.arc", kSmall), entry("KVX.hvl", payloadHashList())},
         leftovers},
        {"a file in a sub-folder, the installed hash value list kept", {entry("sub\\extra.dat", kSubData)}, game},
        {"no entries: only the bookkeeping", {}, game},
    };
}

// Sets the folder up as before the run and points the seam at it.
void setUp(const Scenario& s, const Bytes& payload)
{
    memfs::reset(kFolder, kSelf);
    memfs::setExecutable(payload.data(), payload.size());
    for (const Placed& p : s.before)
        memfs::addFile(std::string(kFolder) + "\\" + p.name, p.bytes, p.attributes);
    memfs::install();
    cancelRequested = 0;
    closeRequested = 0;
    dialogHandle = nullptr;
}

// The states the disk may show at each cut, by the seam call the power went
// before; cut points that allow the same states as the one before are left
// out.
struct Cut {
    uint64_t call;
    std::vector<memfs::Folder> states;
};
std::vector<Cut> gCuts;
uint64_t gLastChange;

void takeCut(uint64_t call)
{
    if (!gCuts.empty() && memfs::changeCount() == gLastChange)
        return;
    gLastChange = memfs::changeCount();
    gCuts.push_back({call, memfs::durableStates()});
}

// The run's own temporary names.
bool isTemporary(const std::string& k)
{
    return (k.size() > 4 && k.compare(k.size() - 4, 4, ".tmp") == 0) || k == key("KVX.new") || k == key("uninst.new");
}

bool isPayloadName(const Scenario& s, const std::string& k)
{
    for (const PackEntry& e : s.payload)
        if (key(e.name) == k)
            return true;
    return false;
}

// What may be found under name after a cut: absent where it was absent
// before or after, its old or its new bytes, and for the two lists also a
// complete content a move gave them during the run.
std::string checkName(const std::string& k, const memfs::Folder& before, const memfs::Folder& after,
                      const memfs::Folder& cut, const std::vector<Bytes>& complete)
{
    auto c = cut.find(k), b = before.find(k), a = after.find(k);
    if (c == cut.end())
        return b == before.end() || a == after.end() ? "" : "missing";
    if ((b != before.end() && c->second.bytes == b->second.bytes) ||
        (a != after.end() && c->second.bytes == a->second.bytes))
        return "";
    for (const Bytes& bytes : complete)
        if (c->second.bytes == bytes)
            return "";
    size_t zeros = 0;
    for (uint8_t byte : c->second.bytes)
        zeros += byte == 0;
    return "holds " + std::to_string(c->second.bytes.size()) + " bytes, " + std::to_string(zeros) + " of them zero";
}

class PowerCut : public ::testing::TestWithParam<size_t> {
protected:
    void TearDown() override
    {
        memfs::setCallHook(nullptr);
        os::restoreCalls();
    }
};

TEST_P(PowerCut, EveryCutKeepsOldOrNewAndTheRerunFinishes)
{
    const Scenario s = scenarios()[GetParam()];
    SCOPED_TRACE(s.what);
    Bytes payload = payloadBytes(s.payload);

    setUp(s, payload);
    memfs::Folder before = memfs::snapshot();
    gCuts.clear();
    memfs::setCallHook(takeCut);
    ASSERT_EQ(runUpdate(kFolder), UPDATE_OK);
    memfs::setCallHook(nullptr);
    memfs::Folder after = memfs::snapshot();
    uint64_t calls = memfs::stats().seamCalls, firstMove = memfs::stats().firstMoveCall;
    std::vector<Bytes> listContents;
    for (const auto& p : memfs::stats().placed)
        if (p.first == key("KVX.hvl") || p.first == key("uninst.lst"))
            listContents.push_back(p.second);
    // The uninterrupted run itself: no temporary name left, every payload
    // file new, each new name once in the uninstall list.
    for (const auto& f : after) {
        EXPECT_EQ(f.first.find(".tmp"), std::string::npos) << f.first;
        EXPECT_NE(f.first, key("KVX.new"));
        EXPECT_NE(f.first, key("uninst.new"));
    }
    for (const PackEntry& e : s.payload) {
        if (e.name != "KVX.hvl") {
            EXPECT_EQ(after.at(key(e.name)).bytes, e.data) << e.name;
        }
    }
    const Bytes& list = after.at(key("uninst.lst")).bytes;
    ASSERT_FALSE(list.empty());
    EXPECT_EQ(list.back(), 0);
    std::set<std::string> lines;
    std::string text(list.begin(), list.end() - 1), line;
    for (char c : text) {
        if (c != '\n') {
            line += c;
            continue;
        }
        EXPECT_TRUE(lines.insert(line).second) << line << " twice in uninst.lst";
        line.clear();
    }
    // Each name as it is staged: DATA02.ARC under its record's name.
    for (const PackEntry& e : s.payload)
        EXPECT_NE(text.find(e.name == "DATA02.ARC" ? "data02.arc" : e.name), std::string::npos) << e.name;

    // P4: a reported success is never undone.
    for (const memfs::Folder& last : memfs::durableStates())
        EXPECT_TRUE(memfs::sameFiles(last, after)) << "P4 a cut after the run returned UPDATE_OK undoes it";

    ASSERT_GT(gCuts.size(), 10u);
    std::vector<std::string> failures;
    std::set<uint64_t> failingCuts;
    size_t checked = 0;
    for (const Cut& cut : gCuts) {
        size_t failuresBefore = failures.size();
        for (size_t i = 0; i < cut.states.size(); ++i) {
            const memfs::Folder& state = cut.states[i];
            std::string where = "cut before call " + std::to_string(cut.call) + ", disk state " + std::to_string(i);
            std::set<std::string> names;
            for (const auto& f : before)
                names.insert(f.first);
            for (const auto& f : after)
                names.insert(f.first);
            for (const std::string& k : names) {
                if (isTemporary(k))
                    continue;   // a cut may leave them; the run again replaces them
                bool list = k == key("KVX.hvl") || k == key("uninst.lst");
                if (!list && !isPayloadName(s, k) && before.count(k) != 0 && state.count(k) != 0 &&
                    state.at(k).bytes != before.at(k).bytes)
                    failures.push_back(where + ": " + k + " is not a payload file, yet it changed");
                std::string problem = checkName(k, before, after, state, list ? listContents : std::vector<Bytes>());
                if (!problem.empty())
                    failures.push_back(where + ": " + (list ? "P2 " : "P1 ") + k + " " + problem);
            }
            // P3: the player runs the same updater again.
            memfs::restore(state);
            memfs::install();
            UpdateResult again = runUpdate(kFolder);
            if (again != UPDATE_OK)
                failures.push_back(where + ": P3 the run again returned " + std::to_string(again));
            else if (!memfs::sameFiles(memfs::snapshot(), after))
                failures.push_back(where + ": P3 the run again left another state than one uninterrupted run");
            ++checked;
        }
        if (failures.size() != failuresBefore)
            failingCuts.insert(cut.call);
    }
    std::string cutList;
    for (uint64_t call : failingCuts)
        cutList += " " + std::to_string(call);
    std::string report;
    for (size_t i = 0; i < failures.size() && i < 20; ++i)
        report += failures[i] + "\n";
    EXPECT_TRUE(failures.empty()) << failures.size() << " failures in " << checked << " states after "
                                  << gCuts.size() << " cut points (of " << calls << " seam calls; the first move is call "
                                  << firstMove << "), at the cuts before the calls" << cutList << "; the first:\n"
                                  << report;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, PowerCut, ::testing::Range<size_t>(0, 4));

// The waits for a file another program holds, and the flushes that fail.
struct FaultCase {
    const char* what;
    memfs::Op op;
    uint32_t nth, times, error;
    UpdateResult expected;
    bool committed;         // every payload file replaced
    bool waited;
};

class HeldAndFailedCalls : public ::testing::TestWithParam<FaultCase> {
protected:
    void TearDown() override { os::restoreCalls(); }
};

TEST_P(HeldAndFailedCalls, WaitOnlyForAHeldFileAndStopWithTheFailureTableState)
{
    const FaultCase& f = GetParam();
    Scenario s = scenarios()[0];
    setUp(s, payloadBytes(s.payload));
    memfs::Folder before = memfs::snapshot();
    memfs::failCall(f.op, f.nth, f.times, f.error);
    EXPECT_EQ(runUpdate(kFolder), f.expected);
    const memfs::Stats& stats = memfs::stats();
    if (f.waited) {
        EXPECT_GT(stats.sleptMs, 0u);
        EXPECT_LE(stats.sleptMs, 2000u) << "waits about two seconds at most";
    } else {
        EXPECT_EQ(stats.sleptMs, 0u) << "only a held file is waited for";
    }
    memfs::Folder now = memfs::snapshot();
    for (const auto& file : now)
        EXPECT_EQ(file.first.find(".tmp"), std::string::npos) << "left: " << file.first;
    for (const PackEntry& e : s.payload) {
        if (e.name == "KVX.hvl") {
            continue;
        }
        const memfs::File* file = memfs::find(std::string(kFolder) + "\\" + e.name);
        auto old = before.find(key(e.name));
        if (f.committed) {
            ASSERT_NE(file, nullptr) << e.name;
            EXPECT_EQ(file->bytes, e.data) << e.name;
        } else if (f.expected == UPDATE_E_FILE_IO && f.op == memfs::OP_FLUSH) {
            // A failed flush stops the run before its first move: untouched.
            EXPECT_TRUE(memfs::sameFiles(now, before));
        } else if (old != before.end()) {
            ASSERT_NE(file, nullptr) << e.name;
            EXPECT_EQ(file->bytes, old->second.bytes) << e.name << " keeps its content";
        }
    }
}

// The first move of the commit is data01.arc's; a flush of each of the four
// staged files comes first, then KVX.new's and uninst.new's, then the final one.
const FaultCase kFaultCases[] = {
    {"the first move held for one try", memfs::OP_MOVE, 1, 1, memfs::kErrorSharingViolation, UPDATE_OK, true, true},
    {"the first move held for five tries", memfs::OP_MOVE, 1, 5, memfs::kErrorSharingViolation, UPDATE_OK, true,
     true},
    {"a move refused access for three tries", memfs::OP_MOVE, 2, 3, memfs::kErrorAccessDenied, UPDATE_OK, true, true},
    {"the first move held longer than the waits", memfs::OP_MOVE, 1, 6, memfs::kErrorSharingViolation,
     UPDATE_E_FILE_IO, false, true},
    {"the first move fails for another reason", memfs::OP_MOVE, 1, 1, memfs::kErrorGenFailure, UPDATE_E_FILE_IO,
     false, false},
    {"the first staged file's flush fails", memfs::OP_FLUSH, 1, 1, memfs::kErrorGenFailure, UPDATE_E_FILE_IO, false,
     false},
    {"the last staged file's flush fails", memfs::OP_FLUSH, 4, 1, memfs::kErrorGenFailure, UPDATE_E_FILE_IO, false,
     false},
    {"the uninstall list's final flush fails", memfs::OP_FLUSH, 7, 1, memfs::kErrorGenFailure,
     UPDATE_E_UNINSTALL_LIST, true, false},
};

INSTANTIATE_TEST_SUITE_P(Cases, HeldAndFailedCalls, ::testing::ValuesIn(kFaultCases));

} // namespace
