// The file sink: its modes, buffered writes mixed with seeks and reads against a model of
// the file, failures with the system's reason, the test size limit, and removal of files
// that did not come out whole.
#include "platform/filesink.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "common/str.h"
#include "testenv.h"

namespace {

class FileSinkTest : public ::testing::Test {
 protected:
  TestEnv env{""};
  std::string Path(const std::string& name) const { return env.Root() + "/" + name; }
  static std::u16string U(const std::string& s) { return str_FromUtf8(s); }
  void TearDown() override { FileSink::SetLimitForTests(UINT64_MAX); }
};

std::vector<uint8_t> Bytes(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

TEST_F(FileSinkTest, Modes) {
  struct Case {
    const char* name;
    FileSink::Mode mode;
    bool before;                // a file "0123456789" is there first
    bool opens, reads, writes;  // what the mode allows
    std::string after;          // the file after writing "ab" at 2 (when it writes)
  } cases[] = {
      {"create new", FileSink::Mode::Create, false, true, false, true, std::string("\0\0ab", 4)},
      {"create over", FileSink::Mode::Create, true, true, false, true, std::string("\0\0ab", 4)},
      {"create readable", FileSink::Mode::CreateRW, true, true, true, true, std::string("\0\0ab", 4)},
      {"update", FileSink::Mode::Update, true, true, true, true, "01ab456789"},
      {"update missing", FileSink::Mode::Update, false, false, false, false, ""},
      {"read", FileSink::Mode::Read, true, true, true, false, "0123456789"},
      {"read missing", FileSink::Mode::Read, false, false, false, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("m.bin");
    std::filesystem::remove(path);
    if (c.before) WriteText(path, "0123456789");
    FileSink f;
    ASSERT_EQ(f.Open(U(path), c.mode), c.opens);
    EXPECT_EQ(f.Name(), path);
    if (!c.opens) {
      EXPECT_EQ(f.Reason(), "No such file or directory");
      EXPECT_FALSE(std::filesystem::exists(path));
      continue;
    }
    EXPECT_EQ(f.Size(), c.before && c.mode != FileSink::Mode::Create && c.mode != FileSink::Mode::CreateRW ? 10u : 0u);
    if (c.reads) {
      char got[3] = {};
      EXPECT_EQ(f.Read(got, 3), c.before && c.mode != FileSink::Mode::CreateRW ? 3u : 0u);
    }
    ASSERT_TRUE(f.Seek(2));
    EXPECT_EQ(f.Write("ab", 2) && f.Close(), c.writes);
    EXPECT_EQ(ReadBytes(path), Bytes(c.after));
  }
}

// Random writes of every size, seeks inside, at and past the end, and reads, buffered and
// unbuffered, give what a model of the file holds.
TEST_F(FileSinkTest, WritesSeeksAndReadsMatchAModel) {
  for (bool buffered : {true, false}) {
    SCOPED_TRACE(buffered ? "buffered" : "unbuffered");
    std::mt19937 rng(buffered ? 1 : 2);
    std::vector<uint8_t> model;
    uint64_t pos = 0;
    const std::string path = Path("model.bin");
    FileSink f;
    ASSERT_TRUE(f.Open(U(path), FileSink::Mode::CreateRW, buffered));
    for (int op = 0; op < 3000; ++op) {
      const uint32_t what = rng() % 10;
      if (what < 6) {  // mostly small writes, now and then one larger than the buffer
        const size_t n = rng() % 50 == 0 ? 300000 + rng() % 1000 : rng() % 3000;
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = uint8_t(rng());
        ASSERT_TRUE(f.Write(data.data(), n));
        if (model.size() < pos + n) model.resize(pos + n, 0);
        std::memcpy(model.data() + pos, data.data(), n);
        pos += n;
      } else if (what < 8) {
        pos = rng() % 4 == 0 ? model.size() : rng() % (model.size() + 5000);
        ASSERT_TRUE(f.Seek(pos));
      } else {
        std::vector<uint8_t> got(rng() % 5000);
        const size_t n = f.Read(got.data(), got.size());
        const size_t want = pos >= model.size() ? 0 : std::min<size_t>(got.size(), model.size() - pos);
        ASSERT_EQ(n, want) << op;
        ASSERT_TRUE(std::equal(got.begin(), got.begin() + long(n), model.begin() + long(pos))) << op;
        pos += n;
      }
      ASSERT_EQ(f.Tell(), pos);
      ASSERT_EQ(f.Size(), model.size());
    }
    ASSERT_TRUE(f.Close());
    EXPECT_EQ(ReadBytes(path), model);
  }
}

// Under the size limit a write that would pass it writes what fits and fails with the
// system's text, wherever it is noticed: at the write itself (a piece larger than the
// buffer), when the buffer is written out, or only on closing.
TEST_F(FileSinkTest, SizeLimitFailsLikeTheSystemsAndTheFileIsRemoved) {
  struct Case {
    const char* name;
    size_t piece, pieces;
    bool buffered;
    bool writeFails;  // a write reports it; else the closing does
  } cases[] = {
      {"large piece", 400000, 1, true, true},
      {"buffer written out", 1000, 400, true, true},
      {"all in the buffer", 100, 30, true, false},
      {"unbuffered", 1000, 10, false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("limited.bin");
    FileSink::SetLimitForTests(2000);
    FileSink f;
    ASSERT_TRUE(f.Open(U(path), FileSink::Mode::Create, c.buffered));
    FileSink::SetLimitForTests(UINT64_MAX);  // the limit of a file is the one at its opening
    const std::vector<uint8_t> data(c.piece, 0x5A);
    bool allWritten = true;
    for (size_t i = 0; i < c.pieces; ++i) allWritten = f.Write(data.data(), data.size()) && allWritten;
    EXPECT_EQ(!allWritten, c.writeFails);
    if (c.writeFails) {
      EXPECT_FALSE(f.Write("x", 1)) << "nothing is written after a failure";
      EXPECT_EQ(f.Reason(), "File too large");
      EXPECT_EQ(std::filesystem::file_size(path), 2000u);
    }
    EXPECT_FALSE(f.Finish(true));
    EXPECT_EQ(f.Reason(), "File too large");
    EXPECT_EQ(f.RemoveError(), "");
    EXPECT_FALSE(std::filesystem::exists(path));
  }
  // without the limit the same writes succeed
  FileSink f;
  ASSERT_TRUE(f.Open(U(Path("free.bin")), FileSink::Mode::Create));
  const std::vector<uint8_t> data(400000, 1);
  EXPECT_TRUE(f.Write(data.data(), data.size()));
  EXPECT_TRUE(f.Finish(true));
  EXPECT_EQ(std::filesystem::file_size(Path("free.bin")), 400000u);
}

TEST_F(FileSinkTest, FinishKeepsOnlyAGoodWholeFile) {
  struct Case {
    const char* name;
    bool good;
    const char* fail;  // a reason of the writer's own
    bool goneBefore;   // the file is removed by someone else first
    bool kept;
    const char* reason;
    const char* removeError;
  } cases[] = {
      {"good", true, nullptr, false, true, "", ""},
      {"not good", false, nullptr, false, false, "", ""},
      {"failed", true, "out of paper", false, false, "out of paper", ""},
      {"cannot be removed", false, nullptr, true, false, "", "No such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = Path("f.bin");
    FileSink f;
    ASSERT_TRUE(f.Open(U(path), FileSink::Mode::Create));
    ASSERT_TRUE(f.Write("data", 4));
    if (c.fail) {
      f.Fail(c.fail);
      f.Fail("a later reason");
    }
    if (c.goneBefore) std::filesystem::remove(path);
    EXPECT_EQ(f.Finish(c.good), c.kept);
    EXPECT_EQ(f.Reason(), c.reason);
    EXPECT_EQ(f.RemoveError(), c.removeError);
    EXPECT_EQ(std::filesystem::exists(path), c.kept);
  }
}

namespace {

std::vector<std::string> Names(const std::string& folder) {
  std::vector<std::string> names;
  for (const auto& e : std::filesystem::directory_iterator(folder)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

// A replacement starts as a copy of the file (or of its first bytes) and takes the file's
// place only when finished whole and good; every other end leaves the file as it was, and
// no temporary file stays behind.
TEST_F(FileSinkTest, ReplacementTakesThePlaceOnlyWhenFinishedWhole) {
  struct Case {
    const char* name;
    uint64_t keep;        // bytes of the file the replacement starts with
    uint64_t limit;       // the test size limit at opening
    bool opens;
    std::string size;     // Size() after opening, read back from 0
    const char* end;      // "finish", "not good", "close"
    std::string after;    // the file afterwards ("" : as it was)
    const char* reason;
  } cases[] = {
      {"whole copy", UINT64_MAX, UINT64_MAX, true, "0123456789", "finish", "0123456789ab", ""},
      {"first bytes", 4, UINT64_MAX, true, "0123", "finish", "0123ab", ""},
      {"not good", UINT64_MAX, UINT64_MAX, true, "0123456789", "not good", "", ""},
      {"closed", UINT64_MAX, UINT64_MAX, true, "0123456789", "close", "", ""},
      {"full while writing", UINT64_MAX, 11, true, "0123456789", "finish", "", "File too large"},
      {"full while copying", UINT64_MAX, 6, false, "", "", "", "File too large"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string folder = Path(c.name);
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/f.bin";
    WriteText(path, "0123456789");
    std::filesystem::permissions(path, std::filesystem::perms(0640));
    FileSink::SetLimitForTests(c.limit);
    FileSink f;
    ASSERT_EQ(f.OpenReplacement(U(path), c.keep), c.opens);
    FileSink::SetLimitForTests(UINT64_MAX);
    EXPECT_EQ(f.Name(), path);
    if (c.opens) {
      EXPECT_EQ(f.Size(), c.size.size());
      std::string got(c.size.size(), '\0');
      EXPECT_EQ(f.Read(got.data(), got.size()), got.size());
      EXPECT_EQ(got, c.size);
      EXPECT_EQ(ReadBytes(path), Bytes("0123456789")) << "the file is untouched meanwhile";
      const bool wrote = f.Seek(f.Size()) && f.Write("ab", 2);
      const std::string end = c.end;
      const bool kept = end == "close" ? (f.Close(), false) : f.Finish(end == "finish" && wrote);
      EXPECT_EQ(kept, !c.after.empty());
    }
    EXPECT_EQ(f.Reason(), c.reason);
    EXPECT_EQ(f.RemoveError(), "");
    EXPECT_EQ(ReadBytes(path), Bytes(c.after.empty() ? "0123456789" : c.after));
    EXPECT_EQ(std::filesystem::status(path).permissions(), std::filesystem::perms(0640));
    EXPECT_EQ(Names(folder), std::vector<std::string>{"f.bin"});
  }
}

TEST_F(FileSinkTest, ReplacementOfMissingReadOnlyAndLinkedFiles) {
  FileSink f;
  EXPECT_FALSE(f.OpenReplacement(U(Path("missing.bin"))));
  EXPECT_EQ(f.Reason(), "No such file or directory");
  EXPECT_FALSE(std::filesystem::exists(Path("missing.bin")));
  // a file that cannot be written in place is not replaced either (a privileged user can)
  WriteText(Path("ro.bin"), "old");
  std::filesystem::permissions(Path("ro.bin"), std::filesystem::perms::owner_read);
  FileSink update;
  const bool writable = update.Open(U(Path("ro.bin")), FileSink::Mode::Update);
  update.Close();
  EXPECT_EQ(f.OpenReplacement(U(Path("ro.bin"))), writable);
  EXPECT_EQ(f.Reason(), writable ? "" : "Permission denied");
  f.Close();
  EXPECT_EQ(ReadBytes(Path("ro.bin")), Bytes("old"));
  // a link stays a link; the file it leads to is replaced
  std::filesystem::create_directories(Path("real"));
  WriteText(Path("real/target.bin"), "abc");
  std::filesystem::create_symlink(Path("real/target.bin"), Path("link.bin"));
  ASSERT_TRUE(f.OpenReplacement(U(Path("link.bin"))));
  ASSERT_TRUE(f.Seek(3) && f.Write("d", 1));
  ASSERT_TRUE(f.Finish(true));
  EXPECT_TRUE(std::filesystem::is_symlink(Path("link.bin")));
  EXPECT_EQ(ReadBytes(Path("real/target.bin")), Bytes("abcd"));
  EXPECT_EQ(Names(Path("real")), std::vector<std::string>{"target.bin"});
}

// A process that dies with a replacement open leaves the file as it was; the replacement
// keeps its temporary name.
TEST_F(FileSinkTest, ReplacementOfAProcessThatDies) {
  const std::string folder = Path("dies");
  std::filesystem::create_directories(folder);
  const std::string path = folder + "/f.bin";
  WriteText(path, "0123456789");
  const pid_t child = fork();
  if (child == 0) {
    FileSink f;
    if (f.OpenReplacement(U(path)) && f.Seek(2) && f.Write("xxxxxxxxxxxxxxxxxx", 18)) kill(getpid(), SIGKILL);
    _exit(1);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status));
  EXPECT_EQ(ReadBytes(path), Bytes("0123456789"));
  const std::vector<std::string> names = Names(folder);
  ASSERT_EQ(names.size(), 2u);
  EXPECT_EQ(names[1], "f.bin");
  EXPECT_EQ(names[0].rfind(".f.bin.tmp" + std::to_string(child) + ".", 0), 0u) << names[0];
}

// A new file takes its name only when finished whole: until then it is a hidden file beside
// the name, and a file already there stays as it was; closed or not good, nothing stays. A
// new file gets the permissions Create gives; one that replaces a file keeps that file's.
TEST_F(FileSinkTest, NewFileTakesItsNameOnlyWhenFinishedWhole) {
  struct Case {
    const char* name;
    bool before;       // a file "old" is there first, mode 0640
    int end;           // 0 Finish(true), 1 Finish(false), 2 Close()
    std::string after;  // "": no file
    unsigned mode;
  } cases[] = {
      {"new, kept", false, 0, "new", 0644},  {"new, not good", false, 1, "", 0},
      {"new, closed", false, 2, "", 0},      {"over a file, kept", true, 0, "new", 0640},
      {"over a file, not good", true, 1, "old", 0640}, {"over a file, closed", true, 2, "old", 0640},
  };
  const mode_t mask = umask(022);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::filesystem::remove_all(Path("d"));
    std::filesystem::create_directories(Path("d"));
    const std::string path = Path("d/n.bin");
    if (c.before) {
      WriteText(path, "old");
      chmod(path.c_str(), 0640);
    }
    FileSink f;
    ASSERT_TRUE(f.OpenNew(U(path)));
    EXPECT_EQ(f.Name(), path);
    ASSERT_TRUE(f.Write("new", 3));
    // the new bytes are in a hidden file beside the name; the name is as it was
    std::vector<std::string> names = Names(Path("d"));
    ASSERT_EQ(names.size(), c.before ? 2u : 1u);
    EXPECT_EQ(names[0].rfind(".n.bin.tmp" + std::to_string(getpid()) + ".", 0), 0u) << names[0];
    EXPECT_EQ(std::filesystem::exists(path), c.before);
    if (c.end == 0) {
      EXPECT_TRUE(f.Finish(true));
    } else if (c.end == 1) {
      EXPECT_FALSE(f.Finish(false));
    } else {
      f.Close();
    }
    names = Names(Path("d"));
    if (c.after.empty()) {
      EXPECT_TRUE(names.empty());
      continue;
    }
    EXPECT_EQ(names, std::vector<std::string>{"n.bin"});
    EXPECT_EQ(ReadBytes(path), Bytes(c.after));
    struct stat st;
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.mode);
  }
  umask(mask);
  // an existing file that takes no writing is refused, as Create refuses it
  const std::string locked = Path("d/locked.bin");
  WriteText(locked, "x");
  chmod(locked.c_str(), 0444);
  FileSink f;
  if (geteuid() != 0) {
    EXPECT_FALSE(f.OpenNew(U(locked)));
    EXPECT_EQ(f.Reason(), "Permission denied");
  }
}
