// The install folder as one object: every name the run and the bookkeeping
// create, reuse, replace, delete or test in the folder goes through it.
//
// The updater runs elevated in a folder that others may write, so any name
// already there may have been planted: a symbolic link, a hard link or
// another reparse point to a file anywhere, and so may any folder on the way
// to a name. The folder is opened and its own final path kept once per run.
// A name is touched only while it is a plain file of its own: no reparse
// point, one link, and its final path is the folder's final path followed by
// the name. Every check is made on the handle the change then goes through,
// so the name cannot be swapped in between; and nothing is created under a
// name before every folder between the install folder and it has been found
// to be a plain folder of its own.
//
// Names are relative to the folder, as the payload and the lists give them;
// paths are formed here only, as "<folder>\<name>" and "<folder>\<name>.tmp"
// in MAX_PATH buffers, and a path that would not fit is refused, never cut.
//
// A staged file lives as a temporary file from its exclusive create to the
// move that installs it or the delete that discards it:
//   createStaged  ->  write  ->  finishStaged  ->  installStaged | deleteStaged
// A list is rewritten the same way through its side file:
//   createSide    ->  write  ->  finishSide    ->  replaceBySide | deleteSide
//
// After a power cut the file system keeps the names it journaled, while data
// never flushed may read as zeros (docs/durability.md). So nothing moves
// over an installed name before its bytes are flushed, and the last change
// of a successful run is flushed with the renames before it. Another program
// may hold a file the run has just written for a moment (a virus scanner):
// a move or delete refused with a sharing violation or access denied is
// tried again after 50, 100, 200, 400 and 800 ms, the waits through the seam.
#pragma once

#include <cstddef>
#include <cstdint>

#include "payload/file_handle.h"

class InstallFolder {
public:
    InstallFolder() = default;
    InstallFolder(const InstallFolder&) = delete;
    InstallFolder& operator=(const InstallFolder&) = delete;

    // Opens the folder at path and keeps it open with its final path. 0 when
    // it cannot be opened or is not a plain folder (a file, a device), or its
    // path leaves no room for a name; 0 at once when already open.
    int open(const char* path);
    bool isOpen() const { return folder_.isOpen(); }

    // 1 when name can be staged and installed: "<name>.tmp" fits, and every
    // folder between the install folder and name is a plain folder of its
    // own there (a name without a folder passes). A folder that is missing,
    // a link, or resolves anywhere else fails it. Nothing is created.
    int canStage(const char* name) const;

    // Opens "<name>.tmp" for writing as a new, empty file. Nothing there: an
    // exclusive create. A leftover of its own there (an earlier run's, even
    // read-only): deleted first. Anything else there, or a folder on the way
    // that is not its own, is left alone and the create fails.
    int createStaged(const char* name, FileHandle& out);
    // Ends the writing of a staged file: flushed through the handle that
    // wrote it, then closed. 1 when it is complete on disk.
    int finishStaged(FileHandle& file);
    // 1 when name is free, or a plain file of its own that a staged file may
    // replace; nothing changes.
    int canReplace(const char* name) const;
    // Moves "<name>.tmp" over name once both are still what canReplace and
    // createStaged checked; the installed file's attributes are reset first
    // (a read-only, hidden or system file would refuse the move).
    int installStaged(const char* name);
    // Deletes "<name>.tmp" when it is a plain file of its own. 1 when the
    // name is gone or was never there.
    int deleteStaged(const char* name);

    // Opens the list name for reading once it is a plain file of its own.
    int openList(const char* name, FileHandle& out) const;
    // The side file a list is rewritten to, created as createStaged does.
    int createSide(const char* sideName, FileHandle& out);
    // Flushes the side file, which stays open; 1 when it is complete on disk.
    int finishSide(FileHandle& file);
    // Moves the side file, still open from createSide (checked then, and no
    // one else could open it since), over its list through that handle. With
    // lastChange the move is flushed too, which commits every rename before
    // it: the run's last change before it reports success.
    int replaceBySide(FileHandle& side, const char* sideName, const char* listName, int lastChange);
    int deleteSide(const char* sideName);

    // The presence test of the trimming of the hash value list: *present is
    // 1 when something, a folder included, is at name. 0 when the test cannot
    // be made (the path does not fit).
    int testPresence(const char* name, int* present) const;

private:
    int foldersAreOwn(const char* name) const;
    int formPath(char* out, const char* name) const;
    int formTempPath(char* out, const char* name) const;
    int isOwnAt(const FileHandle& file, const char* path, int folder) const;
    int createOwn(const char* path, FileHandle& out);
    int deleteIfOwn(const char* path);
    int freeOrOwn(const char* path, int resetAttributes) const;
    int moveOwn(const char* from, const char* to);

    FileHandle folder_;
    char path_[kMaxPath] = {};
    size_t pathLength_ = 0;
    char finalPath_[2 * kMaxPath] = {};     // with its "\\?\" prefix, as the system gives it
};
