/*
 * Checks how text and binary output files are created, entered in the open-file table, written and
 * closed. A recording Env in front of the platform's notes the size of each sequential write and
 * can cut it short, so the tests see buffering and failures as well as the bytes on disk. Text is
 * gathered into blocks and its last part goes out at close, while binary writes go straight
 * through. The failure tests pin down which errors record a code and a message, and which also
 * close the other registered files.
 */
#include "hostapi/output_files.h"

#include <gtest/gtest.h>

#include <vector>

#include "hostapi/file_io.h"
#include "hostapi/host_env.h"
#include "hostapi/message_list.h"
#include "port/env.h"
#include "support/test_support.h"

namespace omba {
namespace {

using testing::LibraryTest;
using testing::Messages;
using testing::ReadText;

// Passes everything to the platform, noting the size of each write, and can
// make writes come up short.
class WriteRecorder final : public Env {
 public:
  // Holds the sizes asked for, noted before any shortening; WriteAt adds nothing here.
  std::vector<int32_t> writes;
  int32_t short_by = 0;

  Status NewRandomAccessFile(const std::string& p, OpenMode m,
                             std::unique_ptr<RandomAccessFile>* f) override {
    return base_->NewRandomAccessFile(p, m, f);
  }
  Status NewWritableFile(const std::string& p, OpenMode m,
                         std::unique_ptr<WritableFile>* f) override {
    std::unique_ptr<WritableFile> file;
    Status s = base_->NewWritableFile(p, m, &file);
    // Wrapped only once the platform has opened the file, so on failure *f stays as the caller
    // left it.
    if (s.ok()) *f = std::make_unique<Recorded>(this, std::move(file));
    return s;
  }
  bool FullPath(const std::string& n, std::string* full) override {
    return base_->FullPath(n, full);
  }

 private:
  class Recorded final : public WritableFile {
   public:
    Recorded(WriteRecorder* r, std::unique_ptr<WritableFile> f) : r_(r), f_(std::move(f)) {}
    Status Write(const void* s, int32_t n, int32_t* put) override {
      r_->writes.push_back(n);
      // The min keeps the length from going below zero: with short_by 2, a write of 5 passes on 3
      // and a write of 1 passes on 0.
      return f_->Write(s, n - std::min(n, r_->short_by), put);
    }
    Status WriteAt(int64_t at, const void* s, int32_t n, int32_t* put) override {
      return f_->WriteAt(at, s, n, put);
    }
    Status Close() override { return f_->Close(); }

   private:
    WriteRecorder* r_;
    std::unique_ptr<WritableFile> f_;
  };

  Env* base_ = Env::Default();
};

class OutputFilesTest : public LibraryTest {
 protected:
  void SetUp() override { SetEnvForTesting(&recorder_); }
  WriteRecorder recorder_;
};

TEST_F(OutputFilesTest, TextFileIsCreatedUnderItsFullPathAndWrittenInBlocks) {
  TextOutFile text;
  text.name.Assign("notes");
  ASSERT_TRUE(CreateTextFile(text));
  EXPECT_EQ(text.name.str(), scratch_.Full("notes"));  // no extension added
  EXPECT_EQ(text.mode, 1);
  EXPECT_EQ(OpenFileSlot(1), &text);
  // Each round is 4 + 4 + 2 = 10 bytes, 10000 in all: two blocks of 4354 make 8708, and the last
  // 1292 wait for the close. Blocks ignore line ends: 4354 is 435 lines and 4 bytes.
  for (int i = 0; i < 1000; ++i) {
    WriteInteger(text, i, 4);
    WriteInteger(text, -7, 4);
    WriteLineEnd(text);
  }
  EXPECT_EQ(recorder_.writes, (std::vector<int32_t>{4354, 4354}));  // whole blocks only
  ASSERT_TRUE(CloseTextFile(text));
  EXPECT_EQ(recorder_.writes, (std::vector<int32_t>{4354, 4354, 10000 - 2 * 4354}));
  EXPECT_EQ(OpenFileCount(), 0);
  const std::string written = ReadText("notes");
  ASSERT_EQ(written.size(), 10000u);
  EXPECT_EQ(written.substr(0, 20), "   0  -7\r\n   1  -7\r\n");
}

TEST_F(OutputFilesTest, SmallTextFileReachesTheDiskInOneWriteAtClose) {
  TextOutFile text;
  text.name.Assign("a.hdr");
  ASSERT_TRUE(CreateTextFile(text));
  WriteText(text, "nrows ");
  WriteInteger(text, 480, 0);
  WriteLineEnd(text);
  WriteFixed(text, 2.5, 12, 3);
  EXPECT_TRUE(recorder_.writes.empty());
  CloseTextFile(text);
  // The first line takes 6 + 3 + 2 bytes, as width 0 pads nothing, and the number 12: 23.
  EXPECT_EQ(recorder_.writes, std::vector<int32_t>{23});
  EXPECT_EQ(ReadText("a.hdr"), "nrows 480\r\n       2.500");
}

TEST_F(OutputFilesTest, ShortTextWriteRaisesAndStillLeavesTheTable) {
  TextOutFile text;
  text.name.Assign("t");
  ASSERT_TRUE(CreateTextFile(text));
  WriteText(text, "abc");
  // Set before the close, which is when the three buffered bytes are written: two go through, and
  // the slot must be freed although the call throws.
  recorder_.short_by = 1;
  EXPECT_THROW(CloseTextFile(text), IoError);
  EXPECT_EQ(OpenFileCount(), 0);
  EXPECT_EQ(MessageCount(), 0u);  // an I/O error records nothing
}

TEST_F(OutputFilesTest, CreatingARegisteredNameIsRefusedAndTouchesNothing) {
  testing::WriteTextFile("busy", "keep me");
  BinaryOutFile first;
  first.name.Assign("other");
  ASSERT_TRUE(CreateBinaryFile(first));
  first.name.Assign(scratch_.Full("busy"));  // stands for an open raster of that name

  TextOutFile text;
  // Both spellings used below expand to the full path that `first` now holds in the table, which
  // is what the guard compares.
  text.name.Assign("./busy");
  EXPECT_FALSE(CreateTextFile(text));
  EXPECT_EQ(ErrorCode, 311);
  EXPECT_EQ(Messages().back(), "Attempt to REWRITE open file - " + scratch_.Full("busy"));
  BinaryOutFile binary;
  binary.name.Assign("busy");
  EXPECT_FALSE(CreateBinaryFile(binary));
  EXPECT_EQ(ReadText("busy"), "keep me");
  EXPECT_EQ(OpenFileCount(), 1);  // the guard closes nothing
  CloseAllFiles();
}

TEST_F(OutputFilesTest, TextCreateRefusedByTheSystemRecords310AndClosesAll) {
  BinaryOutFile registered;
  registered.name.Assign("raw");
  ASSERT_TRUE(CreateBinaryFile(registered));
  TextOutFile text;
  text.name.Assign("missing-folder/x.hdr");
  EXPECT_FALSE(CreateTextFile(text));
  EXPECT_EQ(ErrorCode, 310);
  EXPECT_EQ(Messages().back(), "Unable to create " + scratch_.Full("missing-folder/x.hdr"));
  // The unrelated binary file is closed too, so a caller cannot go on using files it had open.
  EXPECT_EQ(OpenFileCount(), 0);
}

TEST_F(OutputFilesTest, BinaryCreateRefusedByTheSystemRecordsNothing) {
  BinaryOutFile binary;
  binary.name.Assign("missing-folder/x.bil");
  EXPECT_FALSE(CreateBinaryFile(binary));
  EXPECT_EQ(ErrorCode, 0);
  EXPECT_EQ(MessageCount(), 0u);
}

TEST_F(OutputFilesTest, BinaryWritesGoStraightToTheFile) {
  BinaryOutFile binary;
  binary.name.Assign("raw.bil");
  ASSERT_TRUE(CreateBinaryFile(binary));
  const uint8_t row[5] = {1, 2, 3, 4, 5};
  EXPECT_TRUE(WriteBinary(binary, row, 0));
  EXPECT_TRUE(recorder_.writes.empty());
  EXPECT_TRUE(WriteBinary(binary, row, 5));
  EXPECT_TRUE(WriteBinary(binary, row, 3));
  EXPECT_EQ(recorder_.writes, (std::vector<int32_t>{5, 3}));
  EXPECT_TRUE(CloseBinaryFile(binary));
  EXPECT_EQ(ReadText("raw.bil"), std::string("\1\2\3\4\5\1\2\3"));

  BinaryOutFile empty;
  empty.name.Assign("empty.bil");
  ASSERT_TRUE(CreateBinaryFile(empty));
  EXPECT_TRUE(CloseBinaryFile(empty));
  EXPECT_TRUE(testing::FileExists("empty.bil"));
  EXPECT_TRUE(ReadText("empty.bil").empty());
}

TEST_F(OutputFilesTest, ShortBinaryWriteRecords330AndClosesAll) {
  BinaryOutFile binary;
  binary.name.Assign("raw.bil");
  ASSERT_TRUE(CreateBinaryFile(binary));
  TextOutFile other;
  other.name.Assign("other.hdr");
  ASSERT_TRUE(CreateTextFile(other));
  // Three of the five bytes go through. The setting still holds while `other` is closed, but that
  // file has had no text written to it.
  recorder_.short_by = 2;
  const uint8_t row[5] = {};
  EXPECT_FALSE(WriteBinary(binary, row, 5));
  EXPECT_EQ(ErrorCode, 330);
  EXPECT_EQ(Messages().back(), "Unable to write to " + scratch_.Full("raw.bil") + ". Disk full?");
  EXPECT_EQ(OpenFileCount(), 0);
}

TEST_F(OutputFilesTest, FullTableLeavesTheNewFileEmptyAndClosed) {
  // Sized once, as the table holds the addresses of registered objects and the elements must not
  // move.
  std::vector<BinaryOutFile> files(15);
  for (size_t i = 0; i < files.size(); ++i) {
    files[i].name.Assign(std::to_string(i) + ".bin");
    ASSERT_TRUE(CreateBinaryFile(files[i]));
  }
  // Counted with the 15 open: a drop of exactly 15 shows that the sixteenth file's descriptor was
  // closed as well.
  const int descriptors = testing::OpenDescriptorCount();
  TextOutFile text;
  text.name.Assign("sixteenth");
  EXPECT_FALSE(CreateTextFile(text));
  EXPECT_EQ(ErrorCode, 302);
  EXPECT_EQ(OpenFileCount(), 0);
  EXPECT_TRUE(testing::FileExists("sixteenth"));
  EXPECT_EQ(testing::OpenDescriptorCount(), descriptors - 15);
}

}  // namespace
}  // namespace omba
