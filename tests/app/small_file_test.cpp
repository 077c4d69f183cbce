// The one reader of the small files the programs take: a regular file
// whole up to its limit, a missing one by its errno, and a FIFO read from
// its writer or, where only a regular file will do, refused unread without
// waiting for a writer.
#include "scratch.hpp"
#include "small_file.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include <gtest/gtest.h>

namespace {

TEST(SmallFile, RegularFilesWholeUpToTheLimitAndMissingOnesByErrno)
{
    ScratchDir dir;
    const std::string text(10000, 'k');
    const std::string path = dir.write("baseline", text);
    struct Case {
        std::string path;
        std::size_t limit;
        file_kind kind;
        int error;
        std::size_t length;
    };
    const Case cases[] = {
        {path, 64 * 1024, file_kind::regular_only, 0, 10000},
        {path, 64 * 1024, file_kind::any, 0, 10000},
        // Reading stops once the limit is passed, in whole chunks.
        {path, 5000, file_kind::regular_only, 0, 8192},
        {dir.path() + "/none", 4096, file_kind::regular_only, ENOENT, 0},
        {dir.path() + "/none", 4096, file_kind::any, ENOENT, 0},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.path + " " + std::to_string(c.limit));
        const small_file file = read_small_file(c.path, c.limit, c.kind);
        EXPECT_EQ(file.error, c.error);
        EXPECT_TRUE(file.regular);
        EXPECT_EQ(file.text, text.substr(0, c.length));
        EXPECT_EQ(small_file_problem(file) == nullptr, c.error == 0);
    }
}

TEST(SmallFile, FifoIsReadFromItsWriterOrRefusedUnreadWhereOnlyAFileWillDo)
{
    ScratchDir dir;
    const std::string fifo = dir.path() + "/password";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);

    // No writer: the refusal comes at once.
    const small_file refused = read_small_file(fifo, 4096, file_kind::regular_only);
    EXPECT_EQ(refused.error, 0);
    EXPECT_FALSE(refused.regular);
    EXPECT_EQ(refused.text, "");
    EXPECT_STREQ(small_file_problem(refused), "not a regular file");

    std::thread writer([&fifo] {
        const int fd = open(fifo.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        EXPECT_EQ(write(fd, "s3cret\n", 7), 7);
        close(fd);
    });
    const small_file read = read_small_file(fifo, 4096, file_kind::any);
    writer.join();
    EXPECT_EQ(read.error, 0);
    EXPECT_TRUE(read.regular);
    EXPECT_EQ(read.text, "s3cret\n");
}

}  // namespace
