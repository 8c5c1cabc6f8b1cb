/*
 * Turns a stream of input bytes into dispatched calls and reply lines. The driver loop reads
 * chunks, the line reader cuts them into lines, each line that is not blank is decoded, and the
 * outcome goes out through a writer that several threads may share. A call that cannot be decoded
 * or dispatched still gets a failure reply, and the loop goes on with the next line.
 */
#include "cli/stdio_driver.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

#include "transport.hpp"

namespace tavon {
namespace {

constexpr const char* kNotACall = "a call is a JSON object with a string \"cmd\"";

std::unexpected<RefusedCall> refuse(Json id, std::string error) {
  return std::unexpected(RefusedCall{std::move(id), std::move(error)});
}

bool is_blank(std::string_view text) {
  return text.find_first_not_of(" \t\r") == std::string_view::npos;
}

}  // namespace

void LineReader::feed(std::string_view bytes, const LineFn& on_line) {
  while (!bytes.empty()) {
    auto end = bytes.find('\n');
    std::string_view part = bytes.substr(0, end);
    // current_ never exceeds max_line_, so the subtraction cannot wrap. With a limit of 10 and 7
    // bytes held, a part of 3 still fits and a part of 4 drops the line.
    if (!overflowed_ && part.size() > max_line_ - current_.size()) {
      overflowed_ = true;
      std::string().swap(current_);
    }
    if (!overflowed_) current_.append(part);
    if (end == std::string_view::npos) return;
    bytes.remove_prefix(end + 1);
    on_line(Line{std::exchange(current_, {}), std::exchange(overflowed_, false)});
  }
}

void LineReader::finish(const LineFn& on_line) {
  if (current_.empty() && !overflowed_) return;
  on_line(Line{std::exchange(current_, {}), std::exchange(overflowed_, false)});
}

std::expected<Call, RefusedCall> decode_call(std::string_view line) {
  auto parsed = parse_json(line);
  if (!parsed) return refuse(nullptr, "not JSON: " + parsed.error().description());
  Json& call = *parsed;
  if (!call.is_object()) return refuse(nullptr, kNotACall);

  // The id is echoed in the reply, so it must be plain data that writes out as JSON.
  Json id = nullptr;
  if (auto member = call.find("id"); member != call.end()) {
    if (detail::is_duplicate_marker(*member)) return refuse(nullptr, "duplicate field `id`");
    if (member->is_structured()) return refuse(nullptr, "a call's \"id\" is a string or a number");
    id = std::move(*member);
  }
  // Runs after the id is taken, so this refusal can name the call it answers.
  for (const auto& [key, value] : call.items()) {
    if (detail::is_duplicate_marker(value))
      return refuse(std::move(id), "duplicate field `" + key + "`");
  }
  auto name = call.find("cmd");
  if (name == call.end() || !name->is_string()) return refuse(std::move(id), kNotACall);

  Call out{std::move(id), std::move(name->get_ref<std::string&>()), Json::object()};
  if (auto args = call.find("args"); args != call.end()) out.args = std::move(*args);
  return out;
}

void LineWriter::write(const std::string& line) {
  {
    std::lock_guard lock(mutex_);
    out_ << line << '\n';
    out_.flush();
  }
  // Outside the lock, so the callback may itself call write. The exchange lets just one thread see
  // false.
  if (!wrote_.exchange(true) && first_line_done_) first_line_done_();
}

Result<UniqueFd> take_call_channel() {
  // The copy gets descriptor 3 or higher, clear of the standard streams, and must exist before the
  // next step replaces standard input.
  UniqueFd channel(TRY(io_call(::fcntl(STDIN_FILENO, F_DUPFD_CLOEXEC, STDERR_FILENO + 1))));
  TRY(give_standard_input_the_null_device());
  return channel;
}

Result<void> give_standard_input_the_null_device() {
  UniqueFd null_device(TRY(io_call(::open("/dev/null", O_RDONLY | O_CLOEXEC))));
  // dup2 leaves close-on-exec off on the new descriptor, so started programs inherit the null
  // device.
  TRY(io_call(::dup2(null_device.get(), STDIN_FILENO)));
  return {};
}

void run_stdio_driver(Dispatcher& dispatcher, TaskRunner& tasks, int input, LineWriter& writer) {
  auto reply = [&writer](const Json& id, const Reply& outcome) {
    writer.write(reply_message(kStdioReplyKey, id, outcome));
  };
  auto answer = [&](LineReader::Line line) {
    if (line.too_long) {
      return reply(nullptr, Reply::failure("a call line is longer than " +
                                           std::to_string(kMaxCallLine) + " bytes"));
    }
    if (is_blank(line.text)) return;
    auto call = decode_call(line.text);
    if (!call) return reply(call.error().id, Reply::failure(call.error().error));
    // The callback holds its own copy of the id, since the decoded call is gone once this lambda
    // returns.
    bool handled = dispatcher.dispatch(
        call->name, call->args, [reply, id = call->id](Reply outcome) { reply(id, outcome); });
    if (!handled) reply(call->id, Reply::failure(unknown_command_text(call->name)));
  };

  LineReader reader;
  std::vector<char> buffer(1 << 16);
  for (;;) {
    ssize_t got = ::read(input, buffer.data(), buffer.size());
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    reader.feed(std::string_view(buffer.data(), static_cast<std::size_t>(got)), answer);
  }
  reader.finish(answer);
  // Callbacks still pending refer to writer, so they must finish before this function returns.
  tasks.wait_idle();
}

}  // namespace tavon
