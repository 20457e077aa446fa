// The descriptor holder against real descriptors: each is closed once, by its last owner.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/unique_fd.h"

namespace nimbrel {
namespace {

bool is_open(int fd) { return ::fcntl(fd, F_GETFD) != -1; }

struct Pipe {
  int read = -1;
  int write = -1;
  Pipe() {
    int ends[2];
    EXPECT_EQ(::pipe(ends), 0);
    read = ends[0];
    write = ends[1];
  }
};

TEST(UniqueFd, TheLastOwnerClosesTheDescriptorAndNoOneElse) {
  const Pipe p;
  {
    UniqueFd first(p.read);
    UniqueFd moved(std::move(first));
    EXPECT_FALSE(first);
    EXPECT_EQ(moved.get(), p.read);
    UniqueFd assigned(p.write);
    assigned = std::move(moved);  // the write end goes here, the read end moves in
    EXPECT_FALSE(is_open(p.write));
    EXPECT_TRUE(is_open(p.read));
  }
  EXPECT_FALSE(is_open(p.read));
}

TEST(UniqueFd, ReleaseHandsOverAndCloseReportsItsOwnResult) {
  const Pipe p;
  UniqueFd released(p.read);
  EXPECT_EQ(released.release(), p.read);
  released.reset();
  EXPECT_TRUE(is_open(p.read));
  ::close(p.read);

  UniqueFd closed(p.write);
  EXPECT_EQ(closed.close(), 0);
  EXPECT_FALSE(is_open(p.write));
  EXPECT_EQ(closed.close(), 0);  // nothing held: nothing closed twice
}

// A failure path lets go of its descriptor before it reports errno.
TEST(UniqueFd, LettingGoKeepsErrno) {
  const Pipe p;
  UniqueFd held(p.read);
  ::close(p.write);
  errno = EACCES;
  held.reset();
  EXPECT_EQ(errno, EACCES);
  EXPECT_FALSE(is_open(p.read));
}

}  // namespace
}  // namespace nimbrel
