/*
 * Checks the capability functions and guards inside forked children, so each test's changes to the
 * sets end with the child and the test runner keeps its own sets. Each child body returns 0 on
 * success and a separate number for each check, and the parent expects 0. The expectations follow
 * what the permitted set or readPrivilegePermitted reports, so the same tests pass whether or not
 * the read privilege can be held.
 */
#include "platform/privileges/TPrivileges.h"

#include <sys/capability.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <future>
#include <thread>

using namespace tessora::platform;

namespace {

// Takes a fresh snapshot on every call, so it shows changes a guard has just made on the calling
// thread.
bool inSet(cap_value_t cap, cap_flag_t set) {
    cap_t caps = cap_get_proc();
    cap_flag_value_t v = CAP_CLEAR;
    cap_get_flag(caps, cap, set, &v);
    cap_free(caps);
    return v == CAP_SET;
}

// Runs body in a child process (so the test's own sets stay as they are); its exit status.
int inChild(const std::function<int()>& body) {
    const pid_t child = ::fork();
    if (child == 0)
        ::_exit(body());
    int status = 0;
    ::waitpid(child, &status, 0);
    // A child killed by a signal reports 100, which no body returns, so the test fails instead of
    // passing.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

} // namespace

TEST(Privileges, NarrowingKeepsOnlyTheReadPrivilegeAndRaisesNothing) {
    // Sampled in the parent before the fork, so the child can compare its narrowed permitted set
    // with what it could have kept.
    const bool couldRead = inSet(CAP_DAC_READ_SEARCH, CAP_PERMITTED);
    EXPECT_EQ(inChild([couldRead] {
                  if (!narrowPrivileges())
                      return 1;
                  for (cap_value_t c = 0; c <= CAP_LAST_CAP; ++c) {
                      if (inSet(c, CAP_EFFECTIVE) || inSet(c, CAP_INHERITABLE))
                          return 2;
                      // Each capability must be permitted exactly when it is the read privilege
                      // and the read privilege was permitted before narrowing.
                      if (inSet(c, CAP_PERMITTED) != (c == CAP_DAC_READ_SEARCH && couldRead))
                          return 3; // CAP_DAC_OVERRIDE and CAP_AUDIT_READ above all are gone
                  }
                  return effectiveCapabilities() == "none" ? 0 : 4;
              }),
              0);
}

TEST(Privileges, TheReadGuardHoldsForItsScopeAndItsThreadsOnly) {
    EXPECT_EQ(inChild([] {
                  if (!narrowPrivileges())
                      return 1;
                  const bool permitted = readPrivilegePermitted();
                  bool inWorker = false;
                  {
                      const TReadPrivilege reading;
                      if (reading.held() != permitted ||
                          inSet(CAP_DAC_READ_SEARCH, CAP_EFFECTIVE) != permitted)
                          return 2;
                      if (permitted && effectiveCapabilities() != "cap_dac_read_search")
                          return 3;
                      // The worker starts and is joined inside the guard's scope, so it inherits
                      // the raised effective set; its result is checked after the scope ends.
                      std::thread([&] { inWorker = inSet(CAP_DAC_READ_SEARCH, CAP_EFFECTIVE); }).join();
                      {
                          const TPrivilegesLowered writing;
                          if (effectiveCapabilities() != "none")
                              return 4;
                      }
                      // Checks that TPrivilegesLowered's destructor put the raised set back on
                      // this thread.
                      if (inSet(CAP_DAC_READ_SEARCH, CAP_EFFECTIVE) != permitted)
                          return 5; // raised again after the write
                  }
                  if (inWorker != permitted)
                      return 6;
                  // With both guards gone, the thread must be back to the empty effective set that
                  // narrowPrivileges left.
                  return effectiveCapabilities() == "none" ? 0 : 7;
              }),
              0);
}

TEST(Privileges, AThreadStartedEarlierKeepsItsOwnEmptySet) {
    EXPECT_EQ(inChild([] {
                  if (!narrowPrivileges())
                      return 1;
                  // The promise keeps the other thread from sampling until this thread's guard has
                  // raised the privilege.
                  std::promise<void> raised;
                  bool otherHeld = true;
                  std::thread other([&] {
                      raised.get_future().wait();
                      otherHeld = inSet(CAP_DAC_READ_SEARCH, CAP_EFFECTIVE);
                  });
                  const TReadPrivilege reading;
                  raised.set_value();
                  other.join();
                  // otherHeld starts true, so a thread that never took its sample cannot make the
                  // test pass.
                  return otherHeld ? 2 : 0;
              }),
              0);
}
