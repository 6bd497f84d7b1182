// The planted-link table, shared by the host's file system test and the
// Windows-side test: a symbolic or a hard link planted at a name the run
// creates, reuses or moves over, pointing at a file outside the install
// folder (the sentinel) or at another installed file, and the outcome the
// elevated run must reach. Each side plants the links its own way and checks
// the identities with its own calls; what the folder must hold afterwards is
// judged here.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/sample_install.h"

namespace updatetest {

enum LinkKind { SYMLINK_TO_SENTINEL, HARDLINK_TO_SENTINEL, SYMLINK_TO_INSTALLED, HARDLINK_TO_INSTALLED };

struct LinkCase {
    const char* label;
    const char* planted;        // the name in the install folder
    LinkKind kind;
    UpdateResult expected;
};

inline std::ostream& operator<<(std::ostream& out, const LinkCase& c) { return out << c.label; }

inline bool isSymbolic(LinkKind kind) { return kind == SYMLINK_TO_SENTINEL || kind == SYMLINK_TO_INSTALLED; }
inline bool pointsOutside(LinkKind kind) { return kind == SYMLINK_TO_SENTINEL || kind == HARDLINK_TO_SENTINEL; }

// The file outside the install folder that a link may reach.
const char kSentinelName[] = "sentinel.bin";
inline Bytes sentinelBytes() { return testsupport::bytesOf("the sentinel: no run may change these bytes"); }
// The installed file a link inside the folder reaches.
const char kLinkedInstalledName[] = "system.arc";

inline std::vector<LinkCase> plantedLinkCases()
{
    return {
        // A staged name that is a link stops staging before any installed file is touched.
        {"TempSymlinkOut", "data01000.arc.tmp", SYMLINK_TO_SENTINEL, UPDATE_E_FILE_IO},
        {"TempHardlinkOut", "data01000.arc.tmp", HARDLINK_TO_SENTINEL, UPDATE_E_FILE_IO},
        {"TempSymlinkIn", "data01000.arc.tmp", SYMLINK_TO_INSTALLED, UPDATE_E_FILE_IO},
        {"TempHardlinkIn", "data01000.arc.tmp", HARDLINK_TO_INSTALLED, UPDATE_E_FILE_IO},
        // A side name that is a link keeps its list as it was; the run itself is done.
        {"HashSideSymlinkOut", "KVX.new", SYMLINK_TO_SENTINEL, UPDATE_OK},
        {"HashSideHardlinkOut", "KVX.new", HARDLINK_TO_SENTINEL, UPDATE_OK},
        {"HashSideSymlinkIn", "KVX.new", SYMLINK_TO_INSTALLED, UPDATE_OK},
        // system.arc itself then has two links: the commit refuses to reset
        // its attributes, which would reach the other name too.
        {"HashSideHardlinkIn", "KVX.new", HARDLINK_TO_INSTALLED, UPDATE_E_FILE_IO},
        {"UninstallSideSymlinkOut", "uninst.new", SYMLINK_TO_SENTINEL, UPDATE_E_UNINSTALL_LIST},
        {"UninstallSideHardlinkOut", "uninst.new", HARDLINK_TO_SENTINEL, UPDATE_E_UNINSTALL_LIST},
        {"UninstallSideSymlinkIn", "uninst.new", SYMLINK_TO_INSTALLED, UPDATE_E_UNINSTALL_LIST},
        {"UninstallSideHardlinkIn", "uninst.new", HARDLINK_TO_INSTALLED, UPDATE_E_FILE_IO},
        // An installed name that is a link refuses the commit before its first move.
        {"InstalledSymlinkOut", "data01000.arc", SYMLINK_TO_SENTINEL, UPDATE_E_FILE_IO},
        {"InstalledHardlinkOut", "data01000.arc", HARDLINK_TO_SENTINEL, UPDATE_E_FILE_IO},
        {"InstalledSymlinkIn", "data01000.arc", SYMLINK_TO_INSTALLED, UPDATE_E_FILE_IO},
        {"InstalledHardlinkIn", "data01000.arc", HARDLINK_TO_INSTALLED, UPDATE_E_FILE_IO},
    };
}

inline std::string linkCaseLabel(const ::testing::TestParamInfo<LinkCase>& info) { return info.param.label; }

// The names the run creates for a while; none may stay but the planted one.
const char* const kPassingNames[] = {"data01000.arc.tmp", "system.arc.tmp", "KVX.hvl.tmp", "KVX.new", "uninst.new"};

// The folder after the run, against the folder before it: untouched when
// the run refused with UPDATE_E_FILE_IO; otherwise the payload's files in
// place, and each list as its planted side name allows.
inline void expectPlantedLinkOutcome(const LinkCase& c, UpdateResult result, const SampleInstall& sample,
                                     const FolderContents& before, const FolderContents& after)
{
    EXPECT_EQ(c.expected, result) << updateResultName(result);
    const std::string planted = c.planted;
    if (result == UPDATE_E_FILE_IO) {
        EXPECT_EQ(before, after) << "every installed file untouched";
        return;
    }
    FolderContents success = sample.successContents();
    EXPECT_EQ(success.at("data01000.arc"), after.at("data01000.arc"));
    EXPECT_EQ(success.at("system.arc"), after.at("system.arc"));
    if (planted == "KVX.new")
        EXPECT_EQ(sample.payloadList, after.at("KVX.hvl")) << "the payload's list, not trimmed";
    else
        EXPECT_EQ(success.at("KVX.hvl"), after.at("KVX.hvl"));
    if (planted == "uninst.new")
        EXPECT_EQ(before.at("uninst.lst"), after.at("uninst.lst"));
    else
        EXPECT_EQ(success.at("uninst.lst"), after.at("uninst.lst"));
}

} // namespace updatetest
