// SPDX-License-Identifier: Apache-2.0
// Whole-file writing and the clean-up of temporaries on interruption. Every
// creation, removal and rename of an output holds a shared gate, so writers
// of many threads never wait for one another's file-system calls; the watcher
// thread takes the gate exclusively (after the calls in flight end), removes
// the temporaries in flight and keeps it, so none can appear or be renamed
// into place after the clean-up.
#include "out_file.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <set>
#include <shared_mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace fpalg::tool {

namespace {

// Room left for the temporary's suffix within a file name's 255 bytes.
inline constexpr size_t kMaxStemInTemporary = 160;
inline constexpr int kOutputMode = 0644;
// Threads that put a group of a batch in place, at most, and the renames each
// has at least (a small group is renamed by the committing thread alone).
inline constexpr size_t kRenameThreads = 8;
inline constexpr size_t kRenamesPerThread = 8;

struct Registry {
  std::shared_mutex gate;         // shared: a file-system call on an output; exclusive: the clean-up
  std::mutex setMutex;            // guards live alone, held only to change it
  std::set<std::string> live;     // temporaries being written
  std::atomic<bool> dying{false};  // interrupted: no new temporaries, no renames
};

Registry& Live() {
  static Registry* r = new Registry;  // never destroyed: the watcher may outlive main's statics
  return *r;
}

void Track(const std::string& tmp, bool add) {
  Registry& r = Live();
  std::lock_guard<std::mutex> lock(r.setMutex);
  if (add) {
    r.live.insert(tmp);
  } else {
    r.live.erase(tmp);
  }
}

std::atomic<size_t> g_made{0}, g_expected{0};
std::atomic<unsigned> g_serial{0};

std::string Reason(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

bool WriteAll(int fd, const uint8_t* p, size_t size) {
  size_t done = 0;
  while (done < size) {
    const ssize_t n = ::write(fd, p + done, size - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) {
      errno = ENOSPC;
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void Forget(const std::string& tmp, bool remove) {
  std::shared_lock<std::shared_mutex> gate(Live().gate);
  if (remove) ::unlink(tmp.c_str());
  Track(tmp, false);
}

void Watch(sigset_t set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  Registry& r = Live();
  r.dying = true;  // calls that take the gate from now on give up at once
  r.gate.lock();   // held until the end: nothing is written after this
  r.setMutex.lock();
  for (const std::string& tmp : r.live) ::unlink(tmp.c_str());
  const size_t made = g_made.load(), expected = g_expected.load();
  if (expected > 0) {
    std::fprintf(stderr, "fpalg: interrupted by %s: %zu of %zu outputs made, unfinished ones removed\n",
                 strsignal(sig), made, expected);
  } else if (made > 0 || !r.live.empty()) {
    std::fprintf(stderr, "fpalg: interrupted by %s: %zu outputs made, unfinished ones removed\n", strsignal(sig), made);
  }
  std::fflush(stderr);
  ::signal(sig, SIG_DFL);
  sigset_t one;
  sigemptyset(&one);
  sigaddset(&one, sig);
  pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
  ::raise(sig);
  ::_exit(128 + sig);
}

}  // namespace

std::string TemporaryNameFor(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? "" : path.substr(0, slash + 1);
  const std::string base = slash == std::string::npos ? path : path.substr(slash + 1);
  return dir + "." + base.substr(0, kMaxStemInTemporary) + ".part-" + std::to_string(::getpid()) + "-" +
         std::to_string(g_serial.fetch_add(1));
}

namespace {

// Writes data to a new temporary of path (registered for the clean-up),
// flushed to the disk when `sync`; *tmp names it. False with *error and
// nothing left behind otherwise.
bool WriteTemporary(const std::string& path, const void* data, size_t size, bool sync, std::string* tmp,
                    std::string* error) {
  *tmp = TemporaryNameFor(path);
  int fd = -1;
  {
    std::shared_lock<std::shared_mutex> gate(Live().gate);
    if (Live().dying) {
      *error = "interrupted";
      return false;
    }
    fd = ::open(tmp->c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, kOutputMode);
    if (fd < 0) {
      *error = Reason("cannot write");
      return false;
    }
    Track(*tmp, true);  // before the gate opens, so the clean-up sees it
  }
  const bool written = WriteAll(fd, static_cast<const uint8_t*>(data), size);
  if (!written || (sync && ::fdatasync(fd) != 0)) {
    *error = Reason("cannot write all bytes");
    ::close(fd);
    Forget(*tmp, true);
    return false;
  }
  if (::close(fd) != 0) {
    *error = Reason("cannot write all bytes");
    Forget(*tmp, true);
    return false;
  }
  return true;
}

// Renames a complete temporary into place (none after an interruption).
bool PutInPlace(const std::string& tmp, const std::string& path, std::string* error) {
  std::shared_lock<std::shared_mutex> gate(Live().gate);  // the watcher, once it has it, keeps it
  if (Live().dying) {
    *error = "interrupted";
    return false;
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    *error = errno == EISDIR ? "is a folder" : Reason("cannot put in place");
    ::unlink(tmp.c_str());
    Track(tmp, false);
    return false;
  }
  Track(tmp, false);
  g_made.fetch_add(1);
  return true;
}

std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

}  // namespace

bool WriteWholeFile(const std::string& path, const void* data, size_t size, std::string* error) {
  // flushed to the disk before the rename, so the name never points at a
  // file that a crash could leave empty
  std::string tmp;
  return WriteTemporary(path, data, size, true, &tmp, error) && PutInPlace(tmp, path, error);
}

bool BatchFiles::Write(const std::string& path, const void* data, size_t size, std::string* error) {
  std::string tmp;
  if (!WriteTemporary(path, data, size, false, &tmp, error)) return false;
  std::vector<Pending> group;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_.push_back({tmp, path});
    if (pending_.size() < group_) return true;
    group.swap(pending_);
  }
  Commit(group, 1);  // the other threads are busy with their own work
  return true;
}

std::vector<BatchFiles::Failure> BatchFiles::Finish() {
  std::vector<Pending> group;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    group.swap(pending_);
  }
  Commit(group, kRenameThreads);  // the batch's threads are done: the tail is all that is left
  std::lock_guard<std::mutex> lock(mutex_);
  return std::move(failures_);
}

void BatchFiles::PutGroupInPlace(const std::vector<Pending>& group, size_t threads,
                                 std::vector<std::string>* errors) {
  // A rename that replaces an earlier output also frees the old file, which
  // the file system does mostly outside the folder's lock: several threads
  // put a large group in place about three times sooner than one.
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < group.size();) {
      std::string error;
      if (!PutInPlace(group[i].tmp, group[i].path, &error)) (*errors)[i] = error;
    }
  };
  const size_t helpers = std::min(threads, group.size() / kRenamesPerThread);
  std::vector<std::thread> pool;
  try {
    for (size_t t = 1; t < helpers; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
    // fewer helpers (or none): the calling thread does the rest
  }
  work();
  for (std::thread& t : pool) t.join();
}

void BatchFiles::Commit(const std::vector<Pending>& group, size_t threads) {
  if (group.empty()) return;
  // one flush of the file system puts every temporary of the group on the
  // disk before any of them gets its name
  const int dir = ::open(FolderOf(group.front().tmp).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  int err = dir < 0 ? errno : 0;
  if (dir >= 0) {
    if (::syncfs(dir) != 0) err = errno;
    ::close(dir);
  }
  std::vector<std::string> errors(group.size());
  if (err != 0) {
    for (size_t i = 0; i < group.size(); ++i) {
      Forget(group[i].tmp, true);
      errors[i] = std::string("cannot write all bytes: ") + std::strerror(err);
    }
  } else {
    PutGroupInPlace(group, threads, &errors);
  }
  std::vector<Failure> failed;
  for (size_t i = 0; i < group.size(); ++i) {
    if (!errors[i].empty()) failed.push_back({group[i].path, errors[i]});
  }
  std::lock_guard<std::mutex> lock(mutex_);
  failures_.insert(failures_.end(), failed.begin(), failed.end());
}

size_t OutputsMade() { return g_made.load(); }

void ExpectOutputs(size_t count) { g_expected.store(count); }

void InstallInterruptCleanup() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  if (pthread_sigmask(SIG_BLOCK, &set, nullptr) != 0) return;
  std::thread(Watch, set).detach();
}

bool LazyFolder::Ensure(std::string* error) {
  std::lock_guard<std::mutex> lock(mutex_);
  if (ready_) return true;
  struct stat st;
  if (::stat(dir_.c_str(), &st) == 0) {
    if (!S_ISDIR(st.st_mode)) {
      *error = "exists and is not a folder";
      return false;
    }
  } else if (::mkdir(dir_.c_str(), 0755) != 0 && errno != EEXIST) {
    *error = Reason("cannot make the folder");
    return false;
  }
  ready_ = true;
  return true;
}

}  // namespace fpalg::tool
