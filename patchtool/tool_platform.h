// What the patch tool needs from the system beyond the core's seam: text
// conversion between UTF-8 and code page 932, the command line as UTF-8,
// the console, and where the tool itself lives. tool_platform_posix.cpp and
// tool_platform_win32.cpp are the two implementations; the build picks one.
//
// Inside the tool every path and every text is UTF-8. Names stored in an
// updater or a hash value list are code page 932 bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace tool {

// One-way conversions of the system's converter. 0 when the input is not
// valid in its encoding or a character has no form in the other one. The
// callers in text_codec.cpp make them exact by converting back.
int rawUtf8ToCp932(const std::string& utf8, std::string* cp932);
int rawCp932ToUtf8(const std::string& cp932, std::string* utf8);

// The arguments after the program name, as UTF-8.
std::vector<std::string> commandLineArguments(int argc, char** argv);

// Makes UTF-8 output show correctly where the console needs telling.
void setUpConsole();

// Sends standard output to the null device (--quiet).
void silenceStandardOutput();

// Runs a command line (UTF-8) through the system's shell (/bin/sh, cmd.exe)
// and returns its exit status; -1 when it could not be run or did not exit.
int runShellCommand(const std::string& command);
// path quoted for that shell as one word.
std::string shellQuoted(const std::string& path);

// 1 when stderr is a terminal (progress lines are written only then).
int stderrIsTerminal();

// The path of the running tool, UTF-8; empty when the system does not say.
std::string toolPath();

// Makes the seam's path calls take the tool's UTF-8 paths. On Windows they
// go through the wide API, so that every name reaches its file whatever the
// ANSI code page; on POSIX paths are UTF-8 already. Called once at start.
void setUpFileCalls();

// The tool's own outputs by path (corePath's form), beside the updater's
// seam, which changes names only through handles. A table, as the seam's
// is, so that a test can make the rename or the delete fail;
// restoreFileCalls() puts the defaults back.
struct FileCalls {
    // rename(from, to); MoveFileExW(from, to, MOVEFILE_REPLACE_EXISTING). 1 / 0.
    int (*replaceFile)(const char* from, const char* to);
    // unlink(path); DeleteFileW(path). 1 / 0.
    int (*removeFile)(const char* path);
};
FileCalls& fileCalls();
void restoreFileCalls();

// The path that the core's FileHandle and the seam's file calls take for a
// UTF-8 path, once setUpFileCalls ran: the path itself. 0 when it is not
// valid UTF-8.
int corePath(const std::string& utf8, std::string* out);

// apply runs the updater's own code, which forms paths from the install
// folder and code page 932 names. runPath gives the run's form of a UTF-8
// path; fileSystemPath turns a path the run formed back into one the
// seam's file calls can open. The run works in code page 932 everywhere,
// as the updater does on a player's Japanese Windows, and the files are
// reached by their UTF-8 names. 0 when a path has no such form.
int runPath(const std::string& utf8, std::string* out);
int fileSystemPath(const char* runPath, std::string* out);
// The reverse of fileSystemPath, for a path the seam's file calls report
// (a final path, "\\" as separator).
int runPathOfFileSystemPath(const std::string& native, std::string* out);

// Interrupts (Ctrl-C, and on POSIX SIGTERM and SIGHUP):
// removeOnInterrupt makes one delete the file at nativePath (corePath's form) and end the
// process (an empty path undoes it); on Windows the delete can fail while
// the file is still open, so a "*.partial" file may stay there.
// raiseFlagOnInterrupt makes the first one set *flag to 1 and carry on, for
// work that polls the flag; a second one ends the process. It returns the
// flag it replaces, for the caller to put back.
void removeOnInterrupt(const std::string& nativePath);
int32_t* raiseFlagOnInterrupt(int32_t* flag);

} // namespace tool
