// SPDX-License-Identifier: Apache-2.0
// Whole-file writing: outputs appear complete or not at all, temporaries
// never outlive a failed write, a batch's folder is made only on first use;
// and file names are printed escaped.
#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "cli.h"
#include "out_file.h"

using namespace fpalg::tool;

namespace {

// A scratch path in a folder of the running test's own (ctest runs tests
// as parallel processes, whose temporaries must not meet).
std::string Fresh(const std::string& name) {
  const std::string base = std::string(FPALG_BINARY_DIR) + "/outfile_scratch";
  mkdir(base.c_str(), 0755);
  const std::string d = base + "/" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  mkdir(d.c_str(), 0755);
  const std::string path = d + "/" + name;
  std::remove(path.c_str());
  return path;
}

// Names in a folder, hidden ones included.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string n = e->d_name;
      if (n != "." && n != "..") names.push_back(n);
    }
    closedir(d);
  }
  return names;
}

std::string Slurp(const std::string& path) {
  std::string s;
  if (FILE* f = std::fopen(path.c_str(), "rb")) {
    for (int c; (c = std::fgetc(f)) != EOF;) s += static_cast<char>(c);
    std::fclose(f);
  }
  return s;
}

}  // namespace

TEST(ToolOutFile, ReplacesWholeAndLeavesNoTemporary) {
  const std::string path = Fresh("a.bin");
  std::string err;
  ASSERT_TRUE(WriteWholeFile(path, "first version", 13, &err)) << err;
  const size_t made = OutputsMade();
  ASSERT_TRUE(WriteWholeFile(path, "second", 6, &err)) << err;
  EXPECT_EQ(Slurp(path), "second");
  EXPECT_EQ(OutputsMade(), made + 1);
  for (const std::string& n : Names(path.substr(0, path.rfind('/')))) EXPECT_NE(n[0], '.') << n;
}

TEST(ToolOutFile, FailuresNameTheReasonAndLeaveNothing) {
  const std::string dir = Fresh("target_is_a_folder");
  mkdir(dir.c_str(), 0755);
  struct Case {
    const char* name;
    std::string path;
    const char* expect;
  } cases[] = {
      {"onto a folder", dir, "is a folder"},
      {"into a missing folder", Fresh("no/such/folder/x.tpl"), "No such file"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string err;
    EXPECT_FALSE(WriteWholeFile(c.path, "x", 1, &err));
    EXPECT_NE(err.find(c.expect), std::string::npos) << err;
  }
  for (const std::string& n : Names(dir.substr(0, dir.rfind('/')))) EXPECT_NE(n[0], '.') << "temporary left: " << n;
}

TEST(ToolBatchFiles, GroupsAppearWholeFromManyThreads) {
  // 4 threads x 25 files in groups of 8: each name appears only with its
  // group, every file whole, and nothing hidden is left
  const std::string dir = Fresh("batch");
  mkdir(dir.c_str(), 0755);
  BatchFiles batch(8);
  const size_t made = OutputsMade();
  std::vector<std::thread> pool;
  for (int t = 0; t < 4; ++t) {
    pool.emplace_back([&, t] {
      for (int i = 0; i < 25; ++i) {
        const std::string body = "file " + std::to_string(t * 25 + i);
        std::string err;
        EXPECT_TRUE(batch.Write(dir + "/" + std::to_string(t * 25 + i) + ".tpl", body.data(), body.size(), &err))
            << err;
      }
    });
  }
  for (auto& th : pool) th.join();
  EXPECT_EQ(OutputsMade(), made + 96) << "four files wait for Finish";
  EXPECT_TRUE(batch.Finish().empty());
  EXPECT_EQ(OutputsMade(), made + 100);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(Slurp(dir + "/" + std::to_string(i) + ".tpl"), "file " + std::to_string(i));
  for (const std::string& n : Names(dir)) EXPECT_NE(n[0], '.') << "temporary left: " << n;
}

TEST(ToolBatchFiles, FailuresAreReportedPerFile) {
  const std::string dir = Fresh("batch_fail");
  mkdir(dir.c_str(), 0755);
  const std::string folder = dir + "/taken";
  mkdir(folder.c_str(), 0755);
  BatchFiles batch(100);
  std::string err;
  ASSERT_TRUE(batch.Write(dir + "/good.tpl", "ok", 2, &err)) << err;
  ASSERT_TRUE(batch.Write(folder, "x", 1, &err)) << err;  // the rename, at commit, fails
  EXPECT_FALSE(batch.Write(dir + "/missing/x.tpl", "x", 1, &err));
  EXPECT_NE(err.find("No such file"), std::string::npos) << err;
  const std::vector<BatchFiles::Failure> failed = batch.Finish();
  ASSERT_EQ(failed.size(), 1u);
  EXPECT_EQ(failed[0].path, folder);
  EXPECT_NE(failed[0].error.find("is a folder"), std::string::npos) << failed[0].error;
  EXPECT_EQ(Slurp(dir + "/good.tpl"), "ok");
  for (const std::string& n : Names(dir)) EXPECT_NE(n[0], '.') << "temporary left: " << n;
}

TEST(ToolBatchFiles, LargeGroupsReplaceOldOutputsAndReportEachFailure) {
  // groups of 64 are renamed by several threads: every earlier output is
  // replaced whole, each rename that fails (onto a folder) is reported for
  // its own file, and nothing hidden is left
  const std::string dir = Fresh("batch_large");
  mkdir(dir.c_str(), 0755);
  constexpr int kFiles = 150;  // two full groups and a partial one
  auto path = [&](int i) { return dir + "/" + std::to_string(i) + ".tpl"; };
  const std::vector<int> folders = {5, 64, 100, 149};
  auto isFolder = [&](int i) { return std::find(folders.begin(), folders.end(), i) != folders.end(); };
  for (int i = 0; i < kFiles; ++i) std::remove(path(i).c_str());  // what an earlier run left
  std::string err;
  for (int i = 0; i < kFiles; i += 2) {
    if (isFolder(i)) continue;
    ASSERT_TRUE(WriteWholeFile(path(i), "old", 3, &err)) << err;
  }
  for (int i : folders) mkdir(path(i).c_str(), 0755);
  const size_t made = OutputsMade();
  BatchFiles batch(64);
  std::vector<std::thread> pool;
  for (int t = 0; t < 3; ++t) {
    pool.emplace_back([&, t] {
      for (int i = t; i < kFiles; i += 3) {
        const std::string body = "new " + std::to_string(i);
        std::string e;
        EXPECT_TRUE(batch.Write(path(i), body.data(), body.size(), &e)) << e;
      }
    });
  }
  for (auto& th : pool) th.join();
  std::vector<BatchFiles::Failure> failed = batch.Finish();
  std::sort(failed.begin(), failed.end(), [](const auto& a, const auto& b) { return a.path < b.path; });
  std::vector<std::string> want;
  for (int i : folders) want.push_back(path(i));
  std::sort(want.begin(), want.end());
  ASSERT_EQ(failed.size(), want.size());
  for (size_t k = 0; k < want.size(); ++k) {
    EXPECT_EQ(failed[k].path, want[k]);
    EXPECT_NE(failed[k].error.find("is a folder"), std::string::npos) << failed[k].error;
  }
  EXPECT_EQ(OutputsMade(), made + kFiles - folders.size());
  for (int i = 0; i < kFiles; ++i) {
    if (isFolder(i)) continue;
    EXPECT_EQ(Slurp(path(i)), "new " + std::to_string(i));
  }
  for (const std::string& n : Names(dir)) EXPECT_NE(n[0], '.') << "temporary left: " << n;
}

TEST(ToolOutFile, TemporaryIsHiddenBesideItsTarget) {
  EXPECT_EQ(TemporaryNameFor("out/101_1.tpl").rfind("out/.101_1.tpl.part-", 0), 0u);
  EXPECT_EQ(TemporaryNameFor("x.png").rfind(".x.png.part-", 0), 0u);
  EXPECT_NE(TemporaryNameFor("x.png"), TemporaryNameFor("x.png"));  // one per write
  // a long name still leaves room for the suffix within 255 bytes
  EXPECT_LE(TemporaryNameFor(std::string(250, 'n')).size(), 255u);
}

TEST(ToolOutFile, LazyFolderIsMadeOnFirstUseOnly) {
  const std::string dir = Fresh("lazy");
  rmdir(dir.c_str());
  LazyFolder folder(dir);
  struct stat st;
  EXPECT_NE(stat(dir.c_str(), &st), 0);
  std::string err;
  ASSERT_TRUE(folder.Ensure(&err)) << err;
  EXPECT_EQ(stat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  const std::string file = Fresh("plain_file");
  ASSERT_TRUE(WriteWholeFile(file, "x", 1, &err));
  LazyFolder notFolder(file);
  EXPECT_FALSE(notFolder.Ensure(&err));
  EXPECT_NE(err.find("not a folder"), std::string::npos) << err;
}

TEST(ToolNames, ControlCharactersAreEscaped) {
  struct Case {
    const char* name;
    std::string in, out;
  } cases[] = {
      {"plain", "prints/101_1.pgm", "prints/101_1.pgm"},
      {"newline", "a\nb.pgm", "a\\nb.pgm"},
      {"tab", "a\tb", "a\\tb"},
      {"carriage return", "a\rb", "a\\x0db"},
      {"escape and delete", "\x1b[2J\x7f", "\\x1b[2J\\x7f"},
      {"backslash", "a\\n", "a\\\\n"},
      {"UTF-8 kept", "empreinte_\xc3\xa9.pgm", "empreinte_\xc3\xa9.pgm"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(ShownName(c.in), c.out);
  }
}
