// Record starts in CSV tables: the table reader's quoting followed byte by
// byte, so that a table can be cut where a record begins even when quoted
// fields hold record separators.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <limits>

// Where the CSV reader stands between two bytes of a table.
enum class CsvState : std::uint8_t {
  kRecord,     // at the start of a record (a comment may begin)
  kComment,    // in a comment line
  kBlanks,     // in blanks at the start of a record
  kFieldLead,  // in blanks before a field's first character
  kField,      // after a field separator, at the next field's start
  kSepBlanks,  // in blanks after a blank field separator
  kText,       // in an unquoted field, or after a quoted one's closing quote
  kQuoted,     // inside quotes
  kQuote,      // inside quotes, just after a quote ("" or the closing one)
};
inline constexpr int kCsvStates = 9;

// Follows the CSV reader of the character classes `classes` through a
// table's bytes and finds the last byte after which a record starts.
class CsvCuts {
 public:
  static constexpr std::size_t kNone = std::numeric_limits<std::size_t>::max();

  explicit CsvCuts(const std::array<int32_t, 256>& classes);
  // The next scan starts at a record start.
  void restart() { state_ = CsvState::kRecord; }
  // Scans bytes [from, to) of `bytes`, going on from where the last scan
  // stopped: the offset just past the last of them after which a record
  // starts, or kNone.
  [[nodiscard]] std::size_t scan(const unsigned char* bytes, std::size_t from,
                                 std::size_t to);
  // Where the scans stopped.
  [[nodiscard]] CsvState state() const { return state_; }
  // The state after bytes [from, to) of `bytes` for each state they could
  // start in (the range's transition function), scans left as they were.
  [[nodiscard]] std::array<CsvState, kCsvStates> ends(
      const unsigned char* bytes, std::size_t from, std::size_t to) const;
  // From `state`, the first offset in (from, to] of `bytes` at which a
  // record starts, or kNone; `state` becomes the state there (or at `to`).
  [[nodiscard]] std::size_t first_start(CsvState& state,
                                        const unsigned char* bytes,
                                        std::size_t from, std::size_t to) const;
  // The state after `byte` in state `from`.
  [[nodiscard]] CsvState next(CsvState from, unsigned char byte) const {
    return next_[static_cast<std::size_t>(from)][byte];
  }

 private:
  // From state `s`, the state after bytes [from, to); `cut` becomes the
  // offset just past the last byte after which a record starts, if any.
  [[nodiscard]] CsvState walk(CsvState s, const unsigned char* bytes,
                              std::size_t from, std::size_t to,
                              std::size_t& cut) const;
  // The last byte of [from, to) after which every state outside quotes is
  // a record start, or kNone.
  [[nodiscard]] std::size_t last_boundary(const unsigned char* bytes,
                                          std::size_t from,
                                          std::size_t to) const;

  std::array<std::array<CsvState, 256>, kCsvStates> next_{};
  std::array<bool, 256> boundary_{};  // bytes that end a record outside quotes
  int only_boundary_ = -1;            // the one such byte, or -1
  CsvState state_ = CsvState::kRecord;
};
