// The commit robothost was built from, for --version: written into the build
// folder at every build (cmake/build_commit.cmake), so that a rebuild after a
// new commit tells the new one without a fresh configure.
#ifndef HOST_ROBOTHOST_BUILD_COMMIT_H_
#define HOST_ROBOTHOST_BUILD_COMMIT_H_

namespace robothost {

// The abbreviated commit, with "-dirty" when tracked files differed from it,
// or "unknown" when the tree was not a git checkout.
extern const char kBuildCommit[];

}  // namespace robothost

#endif  // HOST_ROBOTHOST_BUILD_COMMIT_H_
