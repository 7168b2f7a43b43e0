// Long texts written as lists of pieces: the file holds every piece in
// order whatever their sizes, the writes end at multiples of 1 MiB in the
// file, and a short write, an interrupted write, a full disk and a file
// size limit are each handled as the checked output files handle them.
#include "core/pieceWriter.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fcntl.h>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/outputFile.h"
#include "tests/support.h"

namespace {

using brmtest::CaptureErr;
using brmtest::ScopedWorkDir;
using brmtest::slurp;

constexpr size_t kMiB = size_t{1} << 20;

// A piece of a text: its size, and whether the writer copies it (a text
// that goes away) or takes it from where it lies.
struct Piece {
  size_t size;
  bool copied;
};

// Distinct bytes for every piece and position, so that a piece written
// twice, out of order or in the wrong place changes the file.
std::vector<std::string> textsOf(std::vector<Piece> const& pieces) {
  std::vector<std::string> texts;
  unsigned v = 7;
  for (Piece const& p : pieces) {
    std::string t(p.size, ' ');
    for (char& c : t) {
      v = v * 1103515245u + 12345u;
      c = static_cast<char>('a' + (v >> 16) % 26);
    }
    texts.push_back(t);
  }
  return texts;
}

void writeAll(TPieceWriter& out, std::vector<Piece> const& pieces,
              std::vector<std::string>& texts) {
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (pieces[k].copied) {
      // The text is gone once copied: the file must not depend on it.
      std::string gone = texts[k];
      out.copy(gone);
      gone.assign(gone.size(), '#');
    } else {
      out.write(texts[k]);
    }
  }
}

std::string joined(std::vector<std::string> const& texts) {
  std::string all;
  for (auto const& t : texts) all += t;
  return all;
}

struct Layout {
  const char* name;
  size_t head;  // bytes the stream wrote before the writer
  std::vector<Piece> pieces;
};

std::vector<Layout> layouts() {
  std::vector<Layout> rows = {
      {"nothing", 0, {}},
      {"one short copy", 0, {{9, true}}},
      {"short pieces only", 0, {{3, false}, {10, true}, {1, false}, {4095, false}}},
      {"rows of long pieces between heads", 17,
       {{8, true}, {65000, false}, {65000, false}, {1, false}, {8, true}, {65000, false},
        {65000, false}, {1, false}}},
      {"a piece across several chunks", 1000, {{3 * kMiB + 5, false}, {2, true}}},
      {"a copy across a chunk", kMiB - 10, {{100, true}, {5000, false}}},
      {"pieces that end on a chunk", 0, {{kMiB, false}, {kMiB, false}, {4096, false}}},
      {"a head of exactly a chunk", kMiB, {{4096, false}, {3, true}}},
  };
  // Many pieces just at the size that is not copied, with copies between
  // them: the list of one write is at its fullest.
  Layout full{"the fullest list of pieces", 4000, {}};
  for (int k = 0; k < 1200; ++k) {
    full.pieces.push_back({TPieceWriter::kCopyBelow, false});
    full.pieces.push_back({k % 3 == 0 ? size_t{1} : size_t{0}, true});
  }
  rows.push_back(full);
  // Many short pieces: each is copied, the list of pieces stays short.
  Layout small{"thousands of short pieces", 3, {}};
  for (int k = 0; k < 5000; ++k) small.pieces.push_back({static_cast<size_t>(k % 700), k % 2 == 0});
  rows.push_back(small);
  return rows;
}

class PieceWriterTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(dir.ok());
    clearOutputFailure();
  }
  void TearDown() override { clearOutputFailure(); }
  ScopedWorkDir dir{"brm_piecewriter"};
};

// The file, and any other stream, holds the head and then every piece in
// order, whether it was copied or taken from where it lay.
TEST_F(PieceWriterTest, FileHoldsEveryPieceInOrder) {
  for (Layout const& row : layouts()) {
    std::vector<std::string> texts = textsOf(row.pieces);
    const std::string head(row.head, 'H');
    const std::string expected = head + joined(texts) + "end\n";
    {
      TOutputFile f("out.txt");
      f << head;
      {
        TPieceWriter out(f);
        writeAll(out, row.pieces, texts);
      }
      f << "end\n";
      EXPECT_TRUE(f.close()) << row.name;
    }
    EXPECT_TRUE(slurp("out.txt") == expected) << row.name;
    std::ostringstream os;
    os << head;
    {
      TPieceWriter out(os);
      writeAll(out, row.pieces, texts);
    }
    os << "end\n";
    EXPECT_TRUE(os.str() == expected) << row.name;
  }
  EXPECT_FALSE(outputFailed());
}

// A stream buffer that keeps where each write to it started and its size.
class RecordingBuf : public std::streambuf {
 public:
  std::vector<std::pair<size_t, size_t>> writes;
  size_t size = 0;

 protected:
  std::streamsize xsputn(char const*, std::streamsize n) override {
    writes.emplace_back(size, static_cast<size_t>(n));
    size += static_cast<size_t>(n);
    return n;
  }
  int_type overflow(int_type c) override {
    if (!traits_type::eq_int_type(c, traits_type::eof())) xsputn(nullptr, 1);
    return traits_type::not_eof(c);
  }
  pos_type seekoff(off_type, std::ios::seekdir, std::ios::openmode) override {
    return pos_type(static_cast<off_type>(size));
  }
};

// No write crosses a multiple of 1 MiB in the file, from wherever the
// stream stood: the pages of the file are written whole.
TEST_F(PieceWriterTest, WritesEndAtMultiplesOfTheChunk) {
  for (Layout const& row : layouts()) {
    std::vector<std::string> texts = textsOf(row.pieces);
    RecordingBuf buf;
    std::ostream os(&buf);
    os.write(std::string(row.head, 'H').data(), static_cast<std::streamsize>(row.head));
    buf.writes.clear();
    {
      TPieceWriter out(os);
      writeAll(out, row.pieces, texts);
    }
    size_t total = 0;
    for (auto const& [at, n] : buf.writes) {
      EXPECT_EQ(at / kMiB, (at + n - 1) / kMiB) << row.name << ": a write of " << n
                                                  << " bytes at " << at;
      total += n;
    }
    EXPECT_EQ(total, joined(texts).size()) << row.name;
  }
}

// A full disk: the failure is found at the check, with its reason, once,
// and the file does not count as written.
TEST_F(PieceWriterTest, FullDiskIsReportedOnce) {
  ASSERT_EQ(symlink("/dev/full", "full.txt"), 0);
  const std::vector<Piece> pieces = {{8, true}, {3 * kMiB, false}, {5000, false}, {2, true}};
  std::vector<std::string> texts = textsOf(pieces);
  CaptureErr err;
  TOutputFile f("full.txt");
  ASSERT_TRUE(f.is_open());
  {
    TPieceWriter out(f);
    writeAll(out, pieces, texts);
  }
  EXPECT_FALSE(f.check());
  {
    // A stream that failed takes nothing more.
    TPieceWriter out(f);
    out.write(texts[1]);
  }
  EXPECT_FALSE(f.close());
  EXPECT_FALSE(f.written());
  EXPECT_EQ(err.text.str(), "Unable to write file full.txt: No space left on device\n");
  EXPECT_EQ(outputFailureCount(), 1);
}

// A file size limit cuts a write short: the part written stays, the rest
// is written again and fails with the reason of the limit. Run in a child
// process, whose limit goes with it.
TEST_F(PieceWriterTest, WriteCutShortByAFileSizeLimitGoesOnAndFails) {
  const size_t limit = kMiB + kMiB / 2 + 123;
  const std::vector<Piece> pieces = {{100, true}, {kMiB, false}, {kMiB, false}, {7, true}};
  std::vector<std::string> texts = textsOf(pieces);
  const std::string all = joined(texts);
  const auto run = [&]() {
    signal(SIGXFSZ, SIG_IGN);
    rlimit r{limit, limit};
    if (setrlimit(RLIMIT_FSIZE, &r) != 0) std::_Exit(2);
    CaptureErr err;
    bool ok;
    {
      TOutputFile f("limited.txt");
      {
        TPieceWriter out(f);
        writeAll(out, pieces, texts);
      }
      ok = !f.close() &&
           err.text.str() == "Unable to write file limited.txt: File too large\n";
    }
    const std::string written = slurp("limited.txt");
    ok = ok && written.size() == limit && all.compare(0, limit, written) == 0;
    std::_Exit(ok ? 0 : 1);
  };
  EXPECT_EXIT(run(), ::testing::ExitedWithCode(0), "");
}

// A file written behind holds the same text as one written in turn, the
// copies taken when they were given (the writer reuses its buffer), the
// stream's own text between the pieces in its place, and the place in the
// file known all along; the file counts once it is settled.
TEST_F(PieceWriterTest, FileWrittenBehindHoldsEveryPieceInOrder) {
  for (Layout const& row : layouts()) {
    std::vector<std::string> texts = textsOf(row.pieces);
    const std::string head(row.head, 'H');
    const std::string expected = head + "mid" + joined(texts) + "end\n";
    {
      TOutputFile f("behind.txt");
      f << head;
      ASSERT_TRUE(f.writeBehind()) << row.name;
      EXPECT_TRUE(f.writingBehind());
      f << "mid";
      EXPECT_EQ(static_cast<size_t>(f.tellp()), head.size() + 3) << row.name;
      {
        TPieceWriter out(f);
        writeAll(out, row.pieces, texts);
      }
      f << "end\n";
      EXPECT_EQ(static_cast<size_t>(f.tellp()), expected.size()) << row.name;
      EXPECT_TRUE(f.close()) << row.name;
      EXPECT_TRUE(f.writingBehind()) << row.name;
      EXPECT_TRUE(f.settle()) << row.name;
      EXPECT_FALSE(f.writingBehind());
      EXPECT_TRUE(f.written()) << row.name;
    }
    EXPECT_TRUE(slurp("behind.txt") == expected) << row.name;
  }
  EXPECT_FALSE(outputFailed());
}

// A full disk under a file written behind: the close hands the text over
// and says nothing; the failure is reported once, with its reason, when the
// file is settled, and the file does not count. A head that cannot be
// written keeps the file from being written behind at all.
TEST_F(PieceWriterTest, FullDiskUnderAFileWrittenBehindIsFoundWhenItSettles) {
  ASSERT_EQ(symlink("/dev/full", "full.txt"), 0);
  const std::vector<Piece> pieces = {{8, true}, {3 * kMiB, false}, {5000, false}, {2, true}};
  std::vector<std::string> texts = textsOf(pieces);
  const std::string message = "Unable to write file full.txt: No space left on device\n";
  {
    CaptureErr err;
    TOutputFile f("full.txt");
    ASSERT_TRUE(f.writeBehind());
    {
      TPieceWriter out(f);
      writeAll(out, pieces, texts);
    }
    EXPECT_TRUE(f.close());
    EXPECT_EQ(err.text.str(), "");
    EXPECT_FALSE(f.settle());
    EXPECT_TRUE(f.failed());
    EXPECT_FALSE(f.written());
    EXPECT_FALSE(f.close());
    EXPECT_FALSE(f.settle());
    EXPECT_EQ(err.text.str(), message);
    EXPECT_EQ(outputFailureCount(), 1);
  }
  clearOutputFailure();
  {
    CaptureErr err;
    TOutputFile f("full.txt");
    f << "head\n";
    EXPECT_FALSE(f.writeBehind());
    EXPECT_FALSE(f.writingBehind());
    EXPECT_FALSE(f.close());
    EXPECT_EQ(err.text.str(), message);
  }
}

// A file written behind that goes before it was handed over (an exception
// on the way) keeps only what was written before; one handed over and
// discarded, or destroyed unsettled, is waited for first.
TEST_F(PieceWriterTest, FileWrittenBehindThatGoesUnsettledIsWaitedFor) {
  const std::string big(3 * kMiB, 'x');
  {
    TOutputFile f("dropped.txt");
    f << "head\n";
    ASSERT_TRUE(f.writeBehind());
    f << "kept behind";
    TPieceWriter out(f);
    out.write(big);
  }
  EXPECT_EQ(slurp("dropped.txt"), "head\n");
  {
    TOutputFile f("destroyed.txt");
    ASSERT_TRUE(f.writeBehind());
    {
      TPieceWriter out(f);
      out.write(big);
    }
    EXPECT_TRUE(f.close());
  }
  EXPECT_TRUE(slurp("destroyed.txt") == big);
  {
    TOutputFile f("discarded.txt");
    ASSERT_TRUE(f.writeBehind());
    f << "text";
    EXPECT_TRUE(f.close());
    f.discard();  // whole once settled: it stays, as a file closed whole does
    EXPECT_TRUE(f.written());
  }
  EXPECT_EQ(slurp("discarded.txt"), "text");
  EXPECT_FALSE(outputFailed());
}

void onSignal(int) {}

// Writes to a pipe whose reader takes small pieces, while a signal that
// does not restart system calls keeps interrupting the writer: writes are
// cut short or interrupted, and the reader still gets every byte in order.
TEST_F(PieceWriterTest, InterruptedAndShortWritesToAPipeLoseNothing) {
  ASSERT_EQ(mkfifo("pipe", 0600), 0);
  std::vector<Piece> pieces;
  for (int k = 0; k < 120; ++k) {
    pieces.push_back({static_cast<size_t>(11 + k % 5), true});
    pieces.push_back({static_cast<size_t>(60000 + 37 * k), false});
    pieces.push_back({1, false});
  }
  std::vector<std::string> texts = textsOf(pieces);
  const std::string all = joined(texts);

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = 0;  // no SA_RESTART: a blocked write returns early
  struct sigaction old {};
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);

  std::string got;
  std::thread reader([&] {
    const int fd = ::open("pipe", O_RDONLY);
    if (fd < 0) return;
    char buf[3000];
    for (;;) {
      const ssize_t n = ::read(fd, buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    ::close(fd);
  });
  // The file is open before the signals start: the opening of a pipe waits
  // for its reader, and a signal would cut that wait short.
  TOutputFile f;
  if (!f.open("pipe")) {
    // Lets the reader's opening end, so that the test fails instead of hanging.
    const int fd = ::open("pipe", O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  std::atomic<bool> done{false};
  const pthread_t writer = pthread_self();
  std::thread interrupter([&] {
    while (!done) {
      pthread_kill(writer, SIGUSR1);
      std::this_thread::yield();
    }
  });
  {
    TPieceWriter out(f);
    writeAll(out, pieces, texts);
  }
  const bool closed = f.close();
  done = true;
  interrupter.join();
  reader.join();
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_TRUE(closed);
  EXPECT_EQ(got.size(), all.size());
  EXPECT_TRUE(got == all);
  EXPECT_FALSE(outputFailed());
}

}  // namespace
