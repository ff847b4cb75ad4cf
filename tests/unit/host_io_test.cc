// The host I/O library (host/): outputs that appear complete or not at
// all, flushed before they go into place, removed on a signal, and the
// temporary files killed runs left; inputs and their errors.
#include <gtest/gtest.h>

#include <dirent.h>
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <string>
#include <vector>

#include "host/input_file.h"
#include "host/output_file.h"

// What the library asks of the disk, in order, while recording is on:
// "fsync INODE" and "rename INODE" (the inode of the file renamed). These
// definitions stand in for the C library's in this program and pass on to
// them.
namespace {
// Tests switch this on just around the call under test, so that flushes and renames made while
// setting up don't land in disk_calls.
bool recording;
std::vector<std::string> disk_calls;

// Gives 0 when fstat fails, so a bad descriptor is logged as "fsync 0" and fails the comparison
// with a real inode.
ino_t inode_of_fd(int fd)
{
  struct stat st;
  return fstat(fd, &st) == 0 ? st.st_ino : 0;
}

// lstat, not stat: rename acts on a symbolic link itself, so the link's own inode is the one to
// log.
ino_t inode_of(std::string const &path)
{
  struct stat st;
  return lstat(path.c_str(), &st) == 0 ? st.st_ino : 0;
}
} // namespace

// C linkage gives this the plain name fsync, so calls bind to it ahead of the C library's.
// RTLD_NEXT looks past this program for the next definition; an ordinary lookup would find this
// function again and recurse without end.
extern "C" int fsync(int fd)
{
  static auto real = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "fsync"));
  if (recording)
    disk_calls.push_back("fsync " + std::to_string(inode_of_fd(fd)));
  return real(fd);
}

extern "C" int rename(char const *from, char const *to)
{
  static auto real
      = reinterpret_cast<int (*)(char const *, char const *)>(dlsym(RTLD_NEXT, "rename"));
  // The inode has to be read before the real call: once the rename succeeds, nothing is left at
  // from and lstat would yield 0.
  if (recording)
    disk_calls.push_back("rename " + std::to_string(inode_of(from)));
  return real(from, to);
}

namespace {

using Host_io::Input_file;
using Host_io::Io_error;
using Host_io::Output_file;

// Gives each test an empty folder of its own, so comparing files() with a full list of names also
// shows up temporaries left behind.
class HostIo : public testing::Test
{
protected:
  void SetUp() override
  {
    // A writable array, because mkdtemp puts the generated name over the X's in place.
    char tmpl[] = "/tmp/ks-host-io.XXXXXX";
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override
  {
    // A failed ASSERT returns from a test at once, perhaps with recording still on; the flag is
    // global and would leak into the next test.
    recording = false;
    for (std::string const &n : files())
      {
        // rmdir fails on a plain file, which unlink then removes. This goes one level deep: a test
        // that fills a subfolder must empty it itself, or both that folder and dir stay behind.
        std::string const p = dir + "/" + n;
        if (rmdir(p.c_str()) != 0)
          unlink(p.c_str());
      }
    rmdir(dir.c_str());
  }

  // Includes dot files, as the temporary names begin with a dot. Sorted, since readdir promises no
  // order and the tests compare whole lists.
  std::vector<std::string> files() const
  {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str()))
      {
        while (dirent *e = readdir(d))
          if (strcmp(e->d_name, ".") && strcmp(e->d_name, ".."))
            names.push_back(e->d_name);
        closedir(d);
      }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Replaces the file if it exists. The ASSERT leaves just this helper, so the calling test
  // carries on after a failure here.
  void put(std::string const &name, std::string const &text) const
  {
    FILE *f = fopen((dir + "/" + name).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  }

  // A missing file reads as "", just like an empty one; use files() to tell them apart.
  std::string get(std::string const &name) const
  {
    std::string s;
    if (FILE *f = fopen((dir + "/" + name).c_str(), "rb"))
      {
        // c is an int so that a 0xff byte stays distinct from EOF.
        for (int c; (c = fgetc(f)) != EOF;)
          s += char(c);
        fclose(f);
      }
    return s;
  }

  std::string dir;
};

// The name space part of the temporary names: the inode /proc gives the
// process ID name space ("pid:[4026531836]").
std::string name_space()
{
  // readlink adds no terminator; the zeroed array and the one byte held back supply it.
  char link[64] = {};
  EXPECT_GT(readlink("/proc/self/ns/pid", link, sizeof link - 1), 0);
  std::string s = link;
  // In "pid:[4026531836]" the brackets are at 4 and 15, so this takes 15 - 4 - 1 = 10 characters
  // from position 5: "4026531836".
  return s.substr(s.find('[') + 1, s.find(']') - s.find('[') - 1);
}

// The process ID of a process that has ended.
pid_t gone_pid()
{
  pid_t const pid = fork();
  if (pid == 0)
    _exit(0);
  // Reaping matters: until it is waited for, an ended child still holds its process ID and would
  // look alive.
  int status;
  waitpid(pid, &status, 0);
  return pid;
}

TEST_F(HostIo, OutputAppearsOnlyOnCommit)
{
  put("out.bin", "before");
  // A fixed mask that takes nothing from 0644, so the mode check below doesn't depend on the
  // caller's environment.
  mode_t const mask = umask(022);
  {
    Output_file out;
    ASSERT_FALSE(out.open(dir + "/out.bin", 0644).failed());
    std::string const tmp = out.temp_path().substr(dir.size() + 1);
    // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
    // random tail is left unchecked.
    EXPECT_EQ(tmp.rfind(".out.bin.part-" + name_space() + "-" + std::to_string(getpid()) + "-", 0),
              0u)
        << tmp;
    EXPECT_EQ(files(), (std::vector<std::string>{ tmp, "out.bin" }));
    uint8_t const bytes[] = { 'a', 'b', 'c' };
    // Written out of order on purpose: "abc" at offset 2, then "ab" at 0, fills five bytes as
    // "ababc".
    ASSERT_FALSE(out.write_at(2, bytes, 3).failed());
    ASSERT_FALSE(out.write_at(0, bytes, 2).failed());
    EXPECT_EQ(get("out.bin"), "before");
    ASSERT_FALSE(out.commit().failed());
  }
  umask(mask);
  EXPECT_EQ(files(), std::vector<std::string>{ "out.bin" });
  EXPECT_EQ(get("out.bin"), "ababc");
  struct stat st;
  ASSERT_EQ(stat((dir + "/out.bin").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);
}

TEST_F(HostIo, OutputNeverCommittedLeavesTheTargetAlone)
{
  put("out.bin", "before");
  {
    // The inner scope ends without a commit, so the destructor has run by the time the folder is
    // checked.
    Output_file out;
    ASSERT_FALSE(out.open(dir + "/out.bin").failed());
    uint8_t const x = 'x';
    ASSERT_FALSE(out.write_at(0, &x, 1).failed());
  }
  EXPECT_EQ(files(), std::vector<std::string>{ "out.bin" });
  EXPECT_EQ(get("out.bin"), "before");
}

TEST_F(HostIo, OutputErrorsNameTheFileAndStep)
{
  Output_file out;
  Io_error const e = out.open(dir + "/nothere/out.bin");
  EXPECT_EQ(e.step, Io_error::Create);
  EXPECT_EQ(e.err, ENOENT);
  EXPECT_EQ(e.text(),
            dir
                + "/nothere/out.bin: cannot create a temporary file next to it: No such file or "
                  "directory");
  // A folder in the target's place: the rename fails, nothing is left.
  ASSERT_EQ(mkdir((dir + "/adir").c_str(), 0755), 0);
  put("adir/x", "");
  ASSERT_FALSE(out.open(dir + "/adir").failed());
  Io_error const r = out.commit();
  EXPECT_EQ(r.step, Io_error::Rename);
  EXPECT_EQ(r.text(), dir + "/adir: cannot rename the temporary file to: " + strerror(r.err));
  // out is still in scope here, so it is the failed commit, not the destructor, that has to have
  // removed the temporary file.
  EXPECT_EQ(files(), std::vector<std::string>{ "adir" });
  // TearDown can't remove a folder that still has something in it.
  unlink((dir + "/adir/x").c_str());
}

// A crash right after the rename must not leave an empty target: the data
// is flushed first, also when another program wrote the file by its path
// (and made a new file there, as a signing program may).
TEST_F(HostIo, OutputIsFlushedBeforeItGoesIntoPlace)
{
  for (bool written_elsewhere : { false, true })
    {
      SCOPED_TRACE(written_elsewhere ? "written by another program" : "written here");
      put("out.bin", "before");
      Output_file out;
      ASSERT_FALSE(out.open(dir + "/out.bin").failed());
      if (written_elsewhere)
        {
          // The rm makes the shell create a new file, so the descriptor from open() no longer
          // refers to what is at the path; hence the reopen() before committing.
          std::string const cmd
              = "rm -f '" + out.temp_path() + "' && printf signed >'" + out.temp_path() + "'";
          ASSERT_EQ(system(cmd.c_str()), 0);
          ASSERT_FALSE(out.reopen().failed());
        }
      else
        {
          uint8_t const bytes[] = { 's', 'i', 'g', 'n', 'e', 'd' };
          ASSERT_FALSE(out.write_at(0, bytes, sizeof bytes).failed());
        }
      // Looked up by path after any replacement and before the commit, which takes the temporary
      // name away.
      std::string const ino = std::to_string(inode_of(out.temp_path()));
      disk_calls.clear();
      recording = true;
      ASSERT_FALSE(out.commit().failed());
      recording = false;
      // Comparing the whole list checks the order, that both calls hit the file now at the
      // temporary path, and that there are no further calls.
      EXPECT_EQ(disk_calls, (std::vector<std::string>{ "fsync " + ino, "rename " + ino }));
      EXPECT_EQ(get("out.bin"), "signed");
      EXPECT_EQ(files(), std::vector<std::string>{ "out.bin" });
    }
}

TEST_F(HostIo, SignalRemovesTheTemporaryFile)
{
  put("out.bin", "before");
  for (int sig : { SIGINT, SIGTERM, SIGHUP, SIGPIPE })
    {
      SCOPED_TRACE(sig);
      pid_t const pid = fork();
      if (pid == 0)
        {
          // The child uses _exit and not ASSERT, so it never runs on into the parent's remaining
          // tests. Code 1 means the setup failed, 2 that the signal didn't end it; the parent
          // would print these as status 256 and 512.
          Output_file out;
          uint8_t const x = 'x';
          if (out.open(dir + "/out.bin").failed() || out.write_at(0, &x, 1).failed())
            _exit(1);
          kill(getpid(), sig);
          _exit(2);
        }
      int status = 0;
      ASSERT_EQ(waitpid(pid, &status, 0), pid);
      // The child must die of the signal itself: cleaning up and then exiting normally would fail
      // here.
      EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << status;
      EXPECT_EQ(files(), std::vector<std::string>{ "out.bin" });
      EXPECT_EQ(get("out.bin"), "before");
    }
}

// What a run killed with SIGKILL left goes when the next run opens the same
// target; nothing else does.
TEST_F(HostIo, OpenRemovesStaleTemporariesOfItsTarget)
{
  // The parent process serves as a maker that is certainly running and isn't this test.
  std::string const ns = name_space(), gone = std::to_string(gone_pid()),
                    live = std::to_string(getppid());
  struct Case
  {
    std::string name;
    bool removed;
  } const cases[] = {
    { ".out.bin.part-" + ns + "-" + gone + "-a1B2c3", true },
    { ".out.bin.part-" + ns + "-" + live + "-a1B2c3", false },   // its maker runs
    { ".out.bin.part-1" + ns + "-" + gone + "-a1B2c3", false },  // another name space
    { ".other.bin.part-" + ns + "-" + gone + "-a1B2c3", false }, // another target
    { ".out.bin.part-" + ns + "-" + gone + "-a1B2c", false },    // not a name of ours
    { ".out.bin.part-" + ns + "-" + gone + "-a1B2c3x", false },
    { ".out.bin.part-" + ns + "-x" + gone + "-a1B2c3", false },
    { ".out.bin.a1B2c3", false },
    { "out.bin", false },
  };
  for (Case const &c : cases)
    put(c.name, "left");
  // Named exactly like a stale temporary, but a folder, so it has to survive.
  std::string const folder = ".out.bin.part-" + ns + "-" + gone + "-d1r2c3";
  ASSERT_EQ(mkdir((dir + "/" + folder).c_str(), 0755), 0);
  Output_file out;
  ASSERT_FALSE(out.open(dir + "/out.bin").failed());
  // Of the nine cases one goes, leaving eight, plus the folder and the new temporary: ten names.
  std::vector<std::string> expected{ folder, out.temp_path().substr(dir.size() + 1) };
  for (Case const &c : cases)
    if (!c.removed)
      expected.push_back(c.name);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(files(), expected);
  out.discard();
}

TEST_F(HostIo, ReadFile)
{
  put("f", "0123456789");
  ASSERT_EQ(mkdir((dir + "/d").c_str(), 0755), 0);
  using K = Input_file;
  // max is inclusive: ten bytes pass with a limit of 10 and fail with 9. A folder opened with Any
  // gets past open and fails at the read, while /dev/zero never ends, so there the limit is what
  // stops it.
  struct Case
  {
    std::string path;
    uint64_t max;
    Input_file::Kinds kinds;
    Io_error::Step step;
    std::string text; // the error's, or the bytes read
  } const cases[] = {
    { dir + "/f", UINT64_MAX, K::Regular_only, Io_error::None, "0123456789" },
    { dir + "/f", 10, K::Regular_only, Io_error::None, "0123456789" },
    { dir + "/f", 9, K::Regular_only, Io_error::Too_large, dir + "/f: larger than 9 bytes" },
    { dir + "/no", UINT64_MAX, K::Any, Io_error::Open,
      dir + "/no: cannot open: No such file or directory" },
    { dir + "/d", UINT64_MAX, K::Regular_only, Io_error::Not_regular,
      dir + "/d: not a regular file" },
    { dir + "/d", UINT64_MAX, K::No_dir_or_char, Io_error::Not_regular,
      dir + "/d: not a regular file" },
    { dir + "/d", UINT64_MAX, K::Any, Io_error::Read, dir + "/d: cannot read: Is a directory" },
    { "/dev/zero", UINT64_MAX, K::No_dir_or_char, Io_error::Not_regular,
      "/dev/zero: not a regular file" },
    { "/dev/zero", 100000, K::Any, Io_error::Too_large, "/dev/zero: larger than 100000 bytes" },
  };
  for (Case const &c : cases)
    {
      SCOPED_TRACE(c.path + " " + std::to_string(c.max));
      // The '>' already in the vector shows that read_file appends and doesn't overwrite.
      std::vector<uint8_t> data{ '>' };
      Io_error const e = Host_io::read_file(c.path, &data, c.max, c.kinds);
      EXPECT_EQ(e.step, c.step);
      if (c.step == Io_error::None)
        EXPECT_EQ(std::string(data.begin(), data.end()), ">" + c.text);
      else
        EXPECT_EQ(e.text(), c.text);
    }
}

TEST_F(HostIo, InputFileReadsToItsEnd)
{
  // Larger than the 65536-byte buffer below, so one read can't fetch it all. The loop ends on a
  // successful read of 0 bytes, not on a short one.
  put("f", std::string(70000, 'q'));
  Input_file f;
  ASSERT_FALSE(f.open(dir + "/f").failed());
  EXPECT_EQ(f.size(), 70000u);
  std::vector<uint8_t> buf(65536);
  size_t got = 0, total = 0;
  do
    {
      ASSERT_FALSE(f.read(buf.data(), buf.size(), &got).failed());
      total += got;
    }
  while (got);
  EXPECT_EQ(total, 70000u);
}

} // namespace
