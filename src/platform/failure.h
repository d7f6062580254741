// What can go wrong in a call to the system, in the few kinds that decide
// what the user is told, with the system's own code and, where the tool
// decided, its reason. Every sentence the tool can say of a failure, its
// reasons and the steps that fail, is in failure.cc, so that they can be
// read, and kept in one voice, together.

#ifndef TABULOR_PLATFORM_FAILURE_H_
#define TABULOR_PLATFORM_FAILURE_H_

namespace tabulor {

// The one difference a caller decides on: a file that a plain open would
// not open as asked (missing, refused, out of the user's reach) is refused;
// any other failure (no room, I/O, memory) failed. Only the opening of the
// table and of the mapping file decides by it, refused being told as not
// found; every failure after the opening leaves the file not written,
// whatever its kind. The words come from the code and the reason.
enum class error_kind : unsigned char {
  none,
  refused,
  failed,
};

// Why the tool decided a failure itself. Where the system has words for
// the condition, the text is those words as POSIX systems say them; the
// rest are the tool's own, in the same voice: a sentence that starts with
// a capital letter, and says what to do where that is not plain.
enum class reason : unsigned char {
  none,  // the system's code says why
  no_such_file,
  no_such_directory,  // a directory part of the path is missing
  directory_missing,  // that part, where the user is to create it
  is_a_directory,
  not_a_directory,
  too_many_links,
  out_of_memory,
  no_space,
  file_too_large,
  others_link,  // in a shared sticky directory
  others_file,
  others_directory,
  is_the_table,
  keeps_changing,
  fifo_without_reader,
  is_a_socket,
  is_a_device,
  no_free_name,
  refuses_new_files,
  append_only_directory,
  immutable_directory,
  file_takes_no_more,
  not_supported,
};

// The step of replacing or reading a file that failed, where the reason
// alone would not say.
enum class step : unsigned char {
  none,
  read,
  open_for_writing,
  create,
  write,
  copy_attributes,
  sync,
  close,
  close_old,
  put_in_place,
  sync_directory,
  make_room,
  overwrite,
  remove,
};

const char* text_of(reason why);
const char* text_of(step failed);

// Whether the text of `why` says what failed by itself, so that a line
// about it names no step.
bool names_its_step(reason why);

struct io_result {
  error_kind kind = error_kind::none;
  // errno, or GetLastError(), of the failed call; 0 where no call failed
  // and the tool decided.
  int code = 0;
  // Where the tool decided, or knows better than the system's text for
  // `code`, why; else none.
  reason why = reason::none;
  // The step of the run that failed, where the caller named one: it
  // travels with the code and the reason, so that the three always come
  // from the same failed call.
  step at = step::none;

  bool ok() const { return kind == error_kind::none; }
};

// A failure that the tool decided, for `why`.
inline io_result decided(error_kind kind, reason why) {
  return {kind, 0, why, step::none};
}

// `result`, as the failure of `failed` unless it already names a step.
inline io_result at_step(step failed, io_result result) {
  if (!result.ok() && result.at == step::none) result.at = failed;
  return result;
}

// The first failure of two steps that both ran: `a` unless it succeeded.
inline io_result first_failure(const io_result& a, const io_result& b) {
  return a.ok() ? b : a;
}

}  // namespace tabulor

#endif  // TABULOR_PLATFORM_FAILURE_H_
