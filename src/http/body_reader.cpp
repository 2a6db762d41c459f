/*
 * Hands a request's body to its handler while keeping the connection's Slot current, so that the
 * cap can weigh it. The first read calls begin; waits for body bytes go through waitClient, which
 * takes its deadline from BodyPace, and progress then books bytes and waited time in both BodyPace
 * and the Slot. The Slot is shared and changes under the server's lock, while BodyPace belongs to
 * the reader and needs none. A connection or framing error sets failed_, after which Read refuses
 * to go on.
 */
#include "http/body_reader.h"

#include <algorithm>
#include <utility>

#include "sys/error.h"

namespace http::detail {

namespace bhttp = beast::http;

namespace {

// What is dropped of a body the answer no longer needs, before the connection closes.
constexpr size_t kDrainLimit = 256 * 1024;

// Without a declared length a body can't count as small, so BodyPace holds it to the minimum rate
// instead.
std::optional<std::uint64_t> declaredLength(const RequestParser& p) {
  if (p.chunked() || !p.content_length()) return std::nullopt;
  return *p.content_length();
}

}  // namespace

BodyReader::BodyReader(Conn& c, RequestParser& p, bool expectContinue, const Server::Options& o)
    : c_(c), p_(p), expectContinue_(expectContinue), pace_(o, declaredLength(p)) {
  // A body of declared length is read straight from the socket into the caller's buffer; only
  // chunked bodies need the parser's framing.
  if (!p_.chunked() && p_.content_length()) remaining_ = *p_.content_length();
}

void BodyReader::begin() {
  if (begun_) return;
  begun_ = true;
  std::lock_guard lock(c_.mu);
  c_.phase = Phase::kBody;
  c_.since = Clock::now();
  c_.body = BodyProgress{};
  c_.body.small = pace_.small();
}

template <class ReadFn>
beast::error_code BodyReader::waitClient(ReadFn read) {
  const Clock::time_point from = Clock::now();
  auto deadline = pace_.deadline(from);
  // The pace is already lost, so the connection is closed without trying another read.
  if (!deadline) {
    c_.closeNow();
    return asio::error::timed_out;
  }
  {
    // Published before the read blocks, so that Shortfall, called from another thread, also counts
    // the wait still in progress.
    std::lock_guard lock(c_.mu);
    c_.body.waitingSince = from;
  }
  auto ec = read(*deadline);
  // Added up rather than assigned, because a wait for readiness in ReceiveInto brings no bytes
  // itself; progress books the sum with the next ones.
  waitedNow_ += Clock::now() - from;
  return ec;
}

void BodyReader::progress(std::uint64_t n) {
  pace_.add(std::exchange(waitedNow_, Clock::duration{}), n);
  std::lock_guard lock(c_.mu);
  c_.body.got += n;
  c_.body.waited = pace_.waited();
  c_.body.waitingSince.reset();
  // Once the body is complete the handler is merely at work, and Victim passes over kBusy. Callers
  // must lower remaining_ before calling progress, or done() would miss the end here.
  if (done() && c_.phase == Phase::kBody) c_.phase = Phase::kBusy;
}

util::Result<size_t> BodyReader::fail(beast::error_code ec) {
  failed_ = true;
  if (ec == bhttp::error::partial_message || ec == asio::error::eof)
    return std::unexpected(util::Error("request body: unexpected end of the body", ec));
  return std::unexpected(util::Error("request body: " + ec.message(), ec));
}

util::Result<size_t> BodyReader::readDirect(char* buf, size_t n) {
  // Never asks for more than the body still owes, so bytes of a following request stay in the
  // socket. With 100 left and a 4096-byte buffer, at most 100 are read.
  n = static_cast<size_t>(std::min<std::uint64_t>(n, *remaining_));
  // Bytes that arrived together with the header come first.
  if (c_.buffer.size() > 0) {
    size_t k = asio::buffer_copy(asio::buffer(buf, n), c_.buffer.data());
    c_.buffer.consume(k);
    *remaining_ -= k;
    progress(k);
    return k;
  }
  auto ec =
      waitClient([&](Clock::time_point until) { return c_.readSome(asio::buffer(buf, n), until); });
  // An end of stream before the declared length is reported with the parser's own code for a
  // truncated message.
  if (ec)
    return fail(ec == asio::error::eof ? beast::error_code(bhttp::error::partial_message) : ec);
  *remaining_ -= c_.transferred;
  progress(c_.transferred);
  return c_.transferred;
}

util::Result<size_t> BodyReader::Read(char* buf, size_t n) {
  // For a non-empty buffer, a result of 0 means the end of the body.
  if (n == 0 || done()) return 0;
  if (failed_) return util::Fail("request body: connection lost");
  begin();
  if (expectContinue_) {
    // Cleared before the write, so the interim answer is sent at most once, and only when the
    // handler really wants the body.
    expectContinue_ = false;
    if (auto ec = c_.write("HTTP/1.1 100 Continue\r\n\r\n"); ec) return fail(ec);
  }
  if (remaining_) return readDirect(buf, n);
  for (;;) {
    // Set anew on each pass, since the parser moves both fields on as it fills the buffer.
    p_.get().body().data = buf;
    p_.get().body().size = n;
    auto ec = waitClient([&](Clock::time_point until) {
      return c_.soon(
          tcp::socket::wait_read,
          [&] {
            beast::error_code e;
            bhttp::read_some(c_.socket, c_.buffer, p_, e);
            return e;
          },
          [&](auto done) { bhttp::async_read_some(c_.socket, c_.buffer, p_, done); }, until);
    });
    // The parser says this when the caller's buffer is full, which is a successful read here.
    if (ec == bhttp::error::need_buffer) ec = {};
    // The parser leaves the unused space in size: with n at 4096 and 1096 left over, 3000 bytes
    // came.
    size_t got = n - p_.get().body().size;
    if (ec) return fail(ec);
    progress(got);
    // A pass may consume only chunk framing. Returning 0 then would look like the end of the body,
    // so the loop reads on.
    if (got > 0 || p_.is_done()) return got;
  }
}

std::optional<util::Result<std::uint64_t>> BodyReader::ReceiveInto(sys::BorrowedHandle file) {
  // An empty optional is returned before any byte is taken, so the caller can still use Read.
  // Chunked bodies land here because their framing has to be parsed out.
  if (!remaining_ || failed_ || expectContinue_ || !CanReceiveIntoFile()) return std::nullopt;
  begin();
  std::uint64_t moved = 0;
  // Bytes that came with the header are already in user space.
  while (c_.buffer.size() > 0 && *remaining_ > 0) {
    auto data = c_.buffer.data();
    size_t k = static_cast<size_t>(std::min<std::uint64_t>(data.size(), *remaining_));
    if (!WriteAllToFile(file, static_cast<const char*>(data.data()), k))
      return util::Result<std::uint64_t>(util::Fail("request body: the file could not be written"));
    c_.buffer.consume(k);
    *remaining_ -= k;
    moved += k;
    progress(k);
  }
  int pipe[2] = {-1, -1};
  // The same pipe array serves each chunk of the loop; this guard hands it to ClosePipe on every
  // way out, errors included.
  struct PipeCloser {
    int (&p)[2];
    ~PipeCloser() { ClosePipe(p); }
  } closer{pipe};
  while (*remaining_ > 0) {
    int error = 0;
    std::int64_t n =
        ReceiveIntoFileChunk(c_.socket.native_handle(), file, *remaining_, pipe, error);
    if (n > 0) {
      *remaining_ -= static_cast<std::uint64_t>(n);
      moved += static_cast<std::uint64_t>(n);
      progress(static_cast<std::uint64_t>(n));
      // A client that keeps up never makes this wait, so the shutdown's cut is looked for here.
      if (*remaining_ > 0 && c_.cutting.load()) {
        failed_ = true;
        const beast::error_code cut = asio::error::operation_aborted;
        return util::Result<std::uint64_t>(
            std::unexpected(util::Error("request body: " + cut.message(), cut)));
      }
      continue;
    }
    // Nothing to take yet: wait until the socket is readable, then try the same transfer again.
    if (n == 0) {
      auto ec = waitClient(
          [&](Clock::time_point until) { return c_.waitReady(tcp::socket::wait_read, until); });
      if (!ec) continue;
      failed_ = true;
      return util::Result<std::uint64_t>(
          std::unexpected(util::Error("request body: " + ec.message(), ec)));
    }
    failed_ = true;
    if (n == -3)
      return util::Result<std::uint64_t>(util::Fail("request body: unexpected end of the body"));
    return util::Result<std::uint64_t>(
        std::unexpected(sys::SystemError("request body", {error, std::generic_category()})));
  }
  return util::Result<std::uint64_t>(moved);
}

// True means the body is finished and the buffer starts with whatever follows it. With a declared
// length it is all or nothing: 300 bytes buffered of 500 owed leaves the buffer untouched. A
// chunked body may be partly consumed even when the result is false.
bool BodyReader::dropArrived() {
  if (done()) return true;
  if (failed_ || expectContinue_) return false;
  if (remaining_) {
    if (c_.buffer.size() < *remaining_) return false;
    c_.buffer.consume(static_cast<size_t>(*remaining_));
    remaining_ = 0;
    return true;
  }
  // Chunked: the parser takes what is buffered, the socket is not read.
  char scratch[16384];
  while (!p_.is_done() && c_.buffer.size() > 0) {
    p_.get().body().data = scratch;
    p_.get().body().size = sizeof scratch;
    beast::error_code ec;
    const size_t used = p_.put(c_.buffer.data(), ec);
    c_.buffer.consume(used);
    if (ec == bhttp::error::need_buffer) continue;
    // The rest of a chunk has not arrived, or the parser took nothing; going round again would
    // loop without end.
    if (ec == bhttp::error::need_more || used == 0) break;
    if (ec) {
      failed_ = true;
      return false;
    }
  }
  return p_.is_done();
}

void BodyReader::linger() {
  if (expectContinue_) return;
  char buf[16384];
  size_t total = 0;
  // The limit is checked before each read, so up to 256 KiB plus one 16 KiB buffer may be dropped.
  // Read still applies the body's pace, so a trickling client can't prolong this.
  while (!done() && !failed_ && total <= kDrainLimit) {
    auto n = Read(buf, sizeof buf);
    if (!n) return;
    total += *n;
  }
}

}  // namespace http::detail
