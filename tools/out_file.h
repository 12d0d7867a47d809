// SPDX-License-Identifier: Apache-2.0
// Files written whole or not at all. Every output of the tool goes to a
// temporary name in its own folder, is flushed to the disk, and is renamed
// into place only when complete; a failed write removes its temporary, and
// so does an interruption (SIGINT, SIGTERM, SIGHUP), which then reports how
// many outputs were made before the process ends by the same signal.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace fpalg::tool {

// Writes size bytes to path as a whole; false with *error (naming no file)
// and nothing left behind otherwise. Safe from many threads.
bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error);

// Whole files for a batch, with the guarantee of WriteWholeFile: a name
// only ever points at a complete file that is on the disk. The temporaries
// of a group of files are flushed by one sync of their file system instead
// of one flush each, and then renamed into place (the last group by a few
// threads at once). An interruption removes the temporaries of the group not
// yet committed, like any unfinished output.
class BatchFiles {
 public:
  struct Failure {
    std::string path, error;
  };
  explicit BatchFiles(size_t group) : group_(group < 1 ? 1 : group) {}

  // Writes path's temporary; false with *error when that fails. Its rename
  // follows with its group (Write may commit a full group). Safe from many
  // threads.
  bool Write(const std::string& path, const void* data, size_t size, std::string* error);
  // Commits the files still pending; returns every file of the batch that
  // could not be put in place, with its reason. Call once, after the writes.
  std::vector<Failure> Finish();

 private:
  struct Pending {
    std::string tmp, path;
  };
  // Syncs the group's file system and renames the group into place on up to
  // `threads` threads.
  void Commit(const std::vector<Pending>& group, size_t threads);
  // Renames a synced group into place; (*errors)[i] the reason file i
  // failed, empty when it is in place.
  static void PutGroupInPlace(const std::vector<Pending>& group, size_t threads, std::vector<std::string>* errors);

  size_t group_;
  std::mutex mutex_;
  std::vector<Pending> pending_;
  std::vector<Failure> failures_;
};

// Outputs this process has put in place.
size_t OutputsMade();
// How many outputs the current job means to make (for the interruption report).
void ExpectOutputs(size_t count);

// Routes SIGINT, SIGTERM and SIGHUP to a watcher thread that removes the
// temporaries of unfinished outputs. Call first thing in main, before any
// other thread starts: later threads inherit the blocked signals.
void InstallInterruptCleanup();

// The name a temporary of path gets: hidden, in path's folder.
std::string TemporaryNameFor(const std::string& path);

// A folder made only when the first output is about to go into it, so a job
// that produces nothing leaves no empty folder behind.
class LazyFolder {
 public:
  explicit LazyFolder(std::string dir) : dir_(std::move(dir)) {}
  // Makes the folder if missing; false with *error when it cannot be made or is a file.
  bool Ensure(std::string* error);

 private:
  std::string dir_;
  std::mutex mutex_;
  bool ready_ = false;
};

}  // namespace fpalg::tool
