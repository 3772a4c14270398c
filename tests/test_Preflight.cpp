// Tests of the checks before the first run (module Preflight): whether a
// result path can be written, told without writing it, and whether two
// paths name one file.
#include "Preflight.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "Implementations.h"
#include "test_support.h"

namespace {

// What is on disk under `dir` and the state of each entry, to show the checks change nothing.
std::string snapshot(const std::string& dir, const std::vector<std::string>& names) {
    std::string text;
    for (const std::string& name : names) {
        struct stat status;
        const std::string path = dir + "/" + name;
        // lstat describes a symbolic link itself instead of following it. A missing entry gets its
        // own line, so a file that a check created would show up as a difference.
        if (lstat(path.c_str(), &status) != 0) {
            text += name + " missing\n";
            continue;
        }
        // Size alone would miss a rewrite with the same length. The modification time, down to
        // nanoseconds, also covers a probe file made and removed inside a listed folder, since
        // both steps update the folder's time.
        text += name + " " + std::to_string(status.st_mode) + " " + std::to_string(status.st_size) + " " +
                std::to_string(status.st_mtim.tv_sec) + "." + std::to_string(status.st_mtim.tv_nsec) + " " +
                std::to_string(status.st_nlink) + "\n";
    }
    return text;
}

}  // namespace

TEST(Preflight, ResultPathIsWritableOnlyWhereTheWriteWouldSucceed) {
    TempDir dir;
    writeFile(dir.file("old.json"), "kept");
    writeFile(dir.file("file"), "");
    ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0700));
    // "new.json" and "missing" do not exist yet and must still be absent after the checks.
    const std::vector<std::string> names = {"old.json", "file", "folder", "new.json", "missing"};
    const std::string before = snapshot(dir.path, names);
    // The reasons are the system's own error texts. "new/" does not exist, but its trailing slash
    // asks for a folder, and "file/r.json" uses a regular file as one.
    const struct {
        std::string path;
        const char* why;  // null: writable
    } cases[] = {
        {dir.file("old.json"), nullptr},
        {dir.file("new.json"), nullptr},
        {dir.file("folder/new.json"), nullptr},
        {dir.file("folder/../new.json"), nullptr},
        {"/dev/null", nullptr},
        {dir.file("missing/r.json"), "No such file or directory"},
        {dir.file("folder"), "Is a directory"},
        {dir.file("new/"), "Is a directory"},
        {dir.file("file/r.json"), "Not a directory"},
        {"", "No such file or directory"},
    };
    for (const auto& c : cases) {
        // A fresh string for each case shows that an accepted path leaves the reason empty.
        std::string why;
        EXPECT_EQ(c.why == nullptr, resultPathWritable(c.path.c_str(), &why)) << c.path;
        EXPECT_EQ(c.why == nullptr ? "" : c.why, why) << c.path;
    }
    EXPECT_EQ(before, snapshot(dir.path, names));
    EXPECT_EQ("kept", readFile(dir.file("old.json")));
}

// Permissions hold for everyone but root.
TEST(Preflight, ResultPathWithoutWritePermissionIsRefused) {
    if (geteuid() == 0) GTEST_SKIP() << "running as root: every file and folder can be written";
    TempDir dir;
    writeFile(dir.file("old.json"), "kept");
    ASSERT_EQ(0, mkdir(dir.file("folder").c_str(), 0700));
    ASSERT_EQ(0, chmod(dir.file("old.json").c_str(), 0400));
    // Mode 0500 still lets the owner enter the folder but not add entries, so the refusal concerns
    // creating new.json, not reaching it.
    ASSERT_EQ(0, chmod(dir.file("folder").c_str(), 0500));
    for (const std::string& path : {dir.file("old.json"), dir.file("folder/new.json")}) {
        std::string why;
        EXPECT_FALSE(resultPathWritable(path.c_str(), &why)) << path;
        EXPECT_EQ("Permission denied", why) << path;
    }
    // Gives the owner write access back before the temporary folder goes out of scope. The loop
    // uses EXPECT, not ASSERT, so a failed case still gets here.
    chmod(dir.file("folder").c_str(), 0700);
}

TEST(Preflight, SameFileByDeviceAndInode) {
    TempDir dir;
    // Both files hold the same bytes, so comparing contents would wrongly match them.
    writeFile(dir.file("a.json"), "{}");
    writeFile(dir.file("b.json"), "{}");
    ASSERT_EQ(0, link(dir.file("a.json").c_str(), dir.file("hard.json").c_str()));
    // The relative target is resolved from the link's own folder, whatever the working directory.
    ASSERT_EQ(0, symlink("a.json", dir.file("soft.json").c_str()));
    const struct {
        std::string first, second;
        bool same;
    } cases[] = {
        {dir.file("a.json"), dir.file("a.json"), true},
        {dir.file("a.json"), dir.path + "/./a.json", true},
        {dir.file("a.json"), dir.file("hard.json"), true},
        {dir.file("soft.json"), dir.file("a.json"), true},
        {dir.file("a.json"), dir.file("b.json"), false},
        {dir.file("missing.json"), dir.file("missing.json"), false},  // nothing to write over
    };
    for (const auto& c : cases) EXPECT_EQ(c.same, sameExistingFile(c.first.c_str(), c.second.c_str())) << c.first;
    // A result option that stood last on the command line leaves a null path, which matches no
    // file.
    EXPECT_FALSE(sameExistingFile(nullptr, dir.file("a.json").c_str()));
}

// The rows the baseline is checked against: every supported one with -cmp,
// the selected one with -be.
TEST(Preflight, PlannedRowsAreTheMeasuredOnes) {
    RunParameters params{};
    // Setting every feature bit makes the result independent of the processor running the test.
    params.cpuFeatures = ~0u;
    params.compare = true;
    std::vector<uint8_t> everyRow;  // {0, 1, 2, 3}
    for (uint8_t which = 0; which < kImplCount; which++) everyRow.push_back(which);
    EXPECT_EQ(everyRow, plannedRows(&params));
    params.cpuFeatures = 0;
    EXPECT_EQ((std::vector<uint8_t>{0}), plannedRows(&params));
    params.compare = false;
    params.benchmark = true;
    // The feature bits are still 0, which left only row 0 above, yet row 2 is returned: the
    // selected row is not filtered by support here.
    params.impl = 2;
    EXPECT_EQ((std::vector<uint8_t>{2}), plannedRows(&params));
    // impl is still 2, but with neither mode on it plans nothing.
    params.benchmark = false;
    EXPECT_TRUE(plannedRows(&params).empty());
}
