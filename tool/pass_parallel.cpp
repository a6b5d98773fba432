// Parallel table passes. A worker reads its chunk from the record start the
// chunk begins with until the chunk ends or a read fails, and keeps the
// per-record values, the weights and the number of records its reader
// counted. The reduction adds them in chunk order; the first failing chunk
// it meets holds the earliest failure of the table, whose position is the
// worker's record number plus the records of every chunk before it. The
// data checks of a chunk count its records from 1 and are merged in chunk
// order with the same offset, so their first positions are the table's.
// A worker counts into tallies of its own, reused from chunk to chunk; a
// chunk's result takes its counts, and its tallies only where it found any.
// A pass runs on as many workers as get a block and room for their chunks;
// with none it reads nothing and leaves the table to the calling thread.
// The slots' memory (tool/pass_slots) is reserved before the workers start
// and freed when the next pass ends (or with the process).
// In attribute mode each worker copies the map and its set on its first chunk.
// What a worker writes per field or record (its reader, data checks,
// evaluator, its slot's result) shares no cache line with another worker's.
// A sink split into shares (the quantity record) takes share 0 with the
// other sinks in lane 0 and every other share in a lane of its own, each
// lane numbering the records itself; a lane passes over the chunk that
// ends the run, whose records lane 0 hands on as far as they go.
#include "tool/pass_parallel.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <memory>
#include <new>
#include <string>
#include <utility>
#include <vector>

#include "data/attmap.h"
#include "data/attset.h"
#include "data/attset_read.h"
#include "io/tabread.h"
#include "io/vecread.h"
#include "net/mlp.h"
#include "num/exactsum.h"
#include "tool/accumulate.h"
#include "tool/datacheck.h"
#include "tool/derivatives.h"
#include "tool/errexit.h"
#include "tool/parallel.h"
#include "tool/pass_sizing.h"
#include "tool/pass_slots.h"
#include "tool/session.h"

namespace {

// A worker's evaluators hand on their rows to the chunk's result.
void push_row(SensEvaluator& ev, ChunkResult& r, double /*w*/) {
  ev.push(r.values);
}
void push_row(DerivEvaluator& ev, ChunkResult& r, double w) {
  ev.push(w, r.derived);
}
void flush_rows(SensEvaluator& ev, ChunkResult& r) { ev.flush(r.values); }
void flush_rows(DerivEvaluator& ev, ChunkResult& r) { ev.flush(r.derived); }

// A worker's result code for a record that --strict refuses.
constexpr int kCheckFault = -1000;

// The state the two passes share: readers and evaluators per worker, a
// result per slot, and the reduction.
class PassChunks : public ChunkTask {
 public:
  PassChunks(const PassSetup& setup, TableReader* reader, std::size_t stride,
             std::size_t fields, PassSums& out)
      : setup_(setup),
        name_(reader->file_name),
        main_(reader),
        bytes_base_(
            reader->bytes_read -
            static_cast<std::uint64_t>(reader->read_end - reader->read_pos)),
        record_base_(reader->record - 1),
        out_(out) {
    // As many workers as get the memory of a block and that of their
    // chunks, up to the setup's.
    const bool derived = setup.records.any();
    const std::size_t values = derived ? slots_derived_doubles(setup) : stride;
    for (int w = 0; w < setup.threads; ++w) {
      std::unique_ptr<SensEvaluator> eval;
      std::unique_ptr<DerivEvaluator> deriv;
      if (derived)
        deriv = std::make_unique<DerivEvaluator>(setup.mlp, setup.flags, stride,
                                                 setup.records.factors,
                                                 setup.records.keep);
      else
        eval = std::make_unique<SensEvaluator>(setup.mlp, setup.flags, stride);
      if (!(derived ? deriv->ok() : eval->ok()) ||
          !sizing_room(static_cast<std::size_t>(w) + 1, setup.chunk_size,
                       fields, values))
        break;
      if (derived)
        derivs_.push_back(std::move(deriv));
      else
        evals_.push_back(std::move(eval));
      // Owned before the vector may grow.
      std::unique_ptr<WorkerState> own(new (std::nothrow) WorkerState);
      if (!own) exit_with_code(ERR_NO_MEMORY);
      own->reader.classes = reader->classes;
      own->reader.null_texts = reader->null_texts;
      own->reader.csv = reader->csv;
      states_.push_back(std::move(own));
    }
    memory_.results.resize(static_cast<std::size_t>(slots()));
    if (derived)
      for (ChunkResult& r : memory_.results)
        slots_reserve_rows(r.derived, setup);
    if (!derived && !evals_.empty()) {
      memory_.room =
          slots_room(memory_.results.size(), setup.chunk_size,
                     static_cast<std::size_t>(setup.mlp->input_count));
      for (ChunkResult& r : memory_.results)
        r.values.use_room(memory_.room.get());
    }
    if (derived) split_sink();
  }

  ~PassChunks() override {
    if (shared_) (void)shared_->split(1);
    slots_keep(memory_);
  }
  PassChunks(const PassChunks&) = delete;
  PassChunks& operator=(const PassChunks&) = delete;

  // The workers that got a block (0: the pass cannot run on workers).
  int workers() const {
    return static_cast<int>(evals_.size() + derivs_.size());
  }
  int slots() const { return kSizingSlotsPerWorker * workers(); }

  int lanes() const override {
    return static_cast<int>(lane_records_.size()) + 1;
  }

  // Lane `lane` adds its share of a chunk's records to the split sink; the
  // chunk that ends the run adds nothing here.
  void reduce_lane(int slot, int lane) override {
    const ChunkResult& r = memory_.results[static_cast<std::size_t>(slot)];
    if (r.code != 0) return;
    std::uint64_t& next = lane_records_[static_cast<std::size_t>(lane - 1)];
    for_pieces(r.derived, r.rows, next,
               [&](const RecordBlock& block, std::size_t, std::size_t) {
                 shared_->add_share(block, lane);
               });
    next += r.rows;
  }

  void reduce(int slot) override {
    ChunkResult& r = memory_.results[static_cast<std::size_t>(slot)];
    // The records before a failing one reach the sinks, as on one thread
    // (not where memory ran out: the rows may be incomplete then).
    if (r.code != 0 && r.code != ERR_NO_MEMORY && derived())
      add_records(r.derived, kept_rows(r));
    if (out_.counts) out_.counts->merge(r.counts, record_base_);
    if (r.code == kCheckFault)
      exit_with_text(
          ExitStatus::kStrict,
          check_strict_message(*out_.counts, *setup_.check.report).c_str());
    if (r.code != 0) {
      if (!r.failed) exit_with_code(r.code);
      r.failed->record += record_base_;
      fail(r);
    }
    if (derived()) {
      add_records(r.derived, r.rows);
    } else {
      sens_add_columns(r.values, out_.sums);
      if (out_.exact) sens_exact_columns(r.values, out_.exact);
    }
    out_.count += static_cast<std::int64_t>(r.rows);
    for (float w : r.weights) out_.weight_sum += w;
    record_base_ += r.records;
    bytes_base_ += r.bytes;
    show_progress();
  }

 protected:
  // Ends the run with the message of the failure in `r`, positioned in
  // the whole table.
  [[noreturn]] virtual void fail(const ChunkResult& r) = 0;

  // The calling thread's reader stands for the table as far as it was
  // reduced, for a watcher of its progress (its unread bytes went to the
  // chunks).
  void show_progress() {
    if (!main_->refill_hook) return;
    main_->read_pos = main_->read_end;
    main_->bytes_read = bytes_base_;
    main_->record = record_base_ + 1;
    main_->refill_hook(main_->hook_context);
  }

  // Starts `worker`'s reader on `chunk` and clears the slot's result.
  TableReader* begin(int worker, ChunkResult& r, const Chunk& chunk) {
    r.values.clear();
    r.weights.clear();
    r.rows = 0;
    r.code = 0;
    r.failed.reset();
    r.missing.clear();
    r.derived.clear();
    r.counts.clear();  // tallies sized only where a chunk found any
    CheckCounts& checks = state(worker).checks;
    if (checks.nan.size() == checked_inputs_)
      checks.clear();  // the storage of the worker's last chunk
    else
      checks = CheckCounts(checked_inputs_);
    r.bytes = chunk.size;
    if (chunk.no_memory) r.code = ERR_NO_MEMORY;  // no bytes to read
    TableReader* rd = &state(worker).reader;
    trd_open_buffer(rd, chunk.data(), chunk.size, name_, chunk.fails ? 1 : 0);
    return rd;
  }

  // Records how the chunk ended: `code` is the last read's result.
  static void end(ChunkResult& r, const TableReader* rd, int code) {
    r.records = rd ? rd->record - 1 : 0;
    if (code < 0) {
      r.code = code;
      if (rd) r.failed.reset(new (std::nothrow) TableReader(*rd));
      // Without the reader's copy the failure cannot be placed.
      if (!r.failed && code != kCheckFault) r.code = ERR_NO_MEMORY;
    }
  }

  // `worker`'s data checks of the chunk it reads.
  CheckCounts& checks(int worker) { return state(worker).checks; }
  // Gives the data checks of `worker`'s chunk to its result: the counts,
  // and the tallies where the chunk found anything, so that a slot's
  // tallies take memory only for a chunk that needs them.
  void hand_checks(int worker, ChunkResult& r) {
    const CheckCounts& c = checks(worker);
    if (!c.used.empty() && r.counts.nan.size() != c.nan.size())
      r.counts = CheckCounts(c.nan.size());
    r.counts.merge(c);
  }

  SensEvaluator& eval(int worker) {
    return *evals_[static_cast<std::size_t>(worker)];
  }
  bool derived() const { return !derivs_.empty(); }
  DerivEvaluator& deriv(int worker) {
    return *derivs_[static_cast<std::size_t>(worker)];
  }
  ChunkResult& result(int slot) {
    return memory_.results[static_cast<std::size_t>(slot)];
  }

  const PassSetup& setup_;
  std::size_t checked_inputs_ = 0;  // inputs the data checks count

 private:
  const char* name_;
  TableReader* main_;         // the calling thread's reader
  std::uint64_t bytes_base_;  // bytes before the next chunk to reduce
  std::size_t record_base_;   // records before the next chunk to reduce
  PassSums& out_;
  SlotMemory memory_;  // a result per slot
  // A worker's reader and data checks, on cache lines of their own: they
  // change with every field and record, and a line that another worker's
  // state shared would go back and forth between their cores.
  struct alignas(64) WorkerState {
    TableReader reader;     // over chunks: nothing to close
    CheckCounts checks{0};  // sized on its first chunk
  };
  WorkerState& state(int worker) {
    return *states_[static_cast<std::size_t>(worker)];
  }
  std::vector<std::unique_ptr<WorkerState>> states_;
  std::vector<std::unique_ptr<SensEvaluator>> evals_;
  std::vector<std::unique_ptr<DerivEvaluator>> derivs_;  // derivative path
  RecordSink* shared_ = nullptr;  // the sink split into lanes, if any
  std::vector<std::uint64_t> lane_records_;  // lanes 1..: the next record

  // With the derivative path on two workers or more: the sink that splits
  // (the quantity record: its replicates and cells) goes into as many
  // shares as it takes, up to one per worker, each a lane of the reduction
  // of its own.
  void split_sink() {
    const int lanes = workers();
    if (lanes < 2) return;
    for (RecordSink* sink : setup_.records.sinks) {
      const int shares = std::min(lanes, sink->max_shares());
      if (shares < 2 || !sink->split(shares)) continue;
      shared_ = sink;
      lane_records_.assign(static_cast<std::size_t>(shares - 1),
                           out_.next_record);
      return;
    }
  }

  // Calls `add` with the blocks of the first `rows` records of `d`,
  // numbered from `first`.
  template <class Add>
  void for_pieces(const DerivRows& d, std::size_t rows, std::uint64_t first,
                  const Add& add) const {
    const auto n = static_cast<std::size_t>(setup_.mlp->input_count);
    const std::size_t cells =
        setup_.records.keep
            ? n * static_cast<std::size_t>(setup_.mlp->output_count)
            : 0;
    constexpr std::size_t kPiece = std::size_t{1} << 20;  // records per call
    for (std::size_t p = 0; p < rows; p += kPiece) {
      const std::size_t count = std::min(kPiece, rows - p);
      add(RecordBlock{first + p, static_cast<int>(count), d.weights.data() + p,
                      cells ? d.derivatives.data() + p * cells : nullptr,
                      d.values.data() + p * n},
          p, count);
    }
  }

  // The records whose values (and derivatives) `d` holds in full.
  std::size_t complete_rows(const DerivRows& d) const {
    const auto n = static_cast<std::size_t>(setup_.mlp->input_count);
    const std::size_t cells =
        n * static_cast<std::size_t>(setup_.mlp->output_count);
    std::size_t rows = d.weights.size();
    if (n > 0) rows = std::min(rows, d.values.size() / n);
    if (setup_.records.keep && cells > 0)
      rows = std::min(rows, d.derivatives.size() / cells);
    return rows;
  }
  // The records of a chunk whose every part, row text too, is complete.
  std::size_t kept_rows(const ChunkResult& r) const {
    const std::size_t rows = std::min(r.rows, complete_rows(r.derived));
    return setup_.records.lines ? std::min(rows, r.derived.ends.size()) : rows;
  }

 protected:
  // On the worker: the records file's rows of the chunk's records, but
  // for their numbers, which the reduction writes in front.
  void format_lines(ChunkResult& r) const {
    const RecordsFile* lines = setup_.records.lines;
    if (!derived() || !lines) return;
    DerivRows& d = r.derived;
    const auto n = static_cast<std::size_t>(setup_.mlp->input_count);
    const std::size_t cells =
        setup_.records.keep
            ? n * static_cast<std::size_t>(setup_.mlp->output_count)
            : 0;
    const std::size_t rows = complete_rows(d);
    for (std::size_t p = d.ends.size(); p < rows; ++p) {
      lines->format(d.text, d.weights[p],
                    cells ? d.derivatives.data() + p * cells : nullptr,
                    d.values.data() + p * n);
      d.ends.push_back(d.text.size());
    }
  }

 private:
  // The derivative path's records of a chunk, `rows` of them, added as the
  // accumulator adds them: w times each combined value, record after
  // record, then handed to the sinks with their numbers.
  void add_records(const DerivRows& d, std::size_t rows) {
    const auto n = static_cast<std::size_t>(setup_.mlp->input_count);
    for (std::size_t p = 0; p < rows; ++p) {
      const double w = d.weights[p];
      const double* v = d.values.data() + p * n;
      for (std::size_t u = 0; u < n; ++u) {
        out_.sums[u] += w * v[u];
        if (out_.exact) out_.exact[u].add(w * v[u]);
      }
    }
    for_pieces(d, rows, out_.next_record,
               [&](const RecordBlock& block, std::size_t p, std::size_t count) {
                 for (RecordSink* sink : setup_.records.sinks)
                   if (sink == setup_.records.lines)
                     setup_.records.lines->add_formatted(
                         block.first, d.text.data(), d.ends.data(), p,
                         p + count);
                   else
                     sink->add(block);
               });
    out_.next_record += rows;
  }
};

class PatternChunks final : public PassChunks {
 public:
  PatternChunks(const PassSetup& setup, TableReader* reader, int size,
                PatternFailure failure, PassSums& out)
      : PassChunks(setup, reader, static_cast<std::size_t>(size),
                   static_cast<std::size_t>(size), out),
        size_(size),
        inputs_(setup.mlp->input_count),
        failure_(failure) {
    checked_inputs_ = static_cast<std::size_t>(inputs_);
  }

  void work(int worker, int slot, const Chunk& chunk) override {
    ChunkResult& r = result(slot);
    TableReader* rd = nullptr;
    int code = 0;
    try {
      rd = begin(worker, r, chunk);
      code = derived() ? read_chunk(deriv(worker), r, checks(worker), rd)
                       : read_chunk(eval(worker), r, checks(worker), rd);
      format_lines(r);
      hand_checks(worker, r);
    } catch (const std::bad_alloc&) {
      code = ERR_NO_MEMORY;
    }
    end(r, rd, code);
  }

 private:
  // Reads the chunk's patterns into `ev`; returns the last read's result.
  template <class Eval>
  int read_chunk(Eval& ev, ChunkResult& r, CheckCounts& counts,
                 TableReader* rd) {
    int code = 0;
    while ((code = vec_read(ev.row(), size_, rd)) == 0) {
      const int found =
          check_pattern(counts, ev.row(), inputs_, trd_position(rd).record);
      if (found && setup_.check.strict) {
        code = kCheckFault;
        break;
      }
      if (found && setup_.check.skip) {
        ++counts.skipped;
        continue;
      }
      push_row(ev, r, 1.0);
      ++r.rows;
    }
    flush_rows(ev, r);
    return code;
  }

  [[noreturn]] void fail(const ChunkResult& r) override {
    failure_(*r.failed, r.code, size_);
    std::abort();  // the failure ends the run
  }

  int size_;
  int inputs_;  // the values a check looks at
  PatternFailure failure_;
};

class TupleChunks final : public PassChunks {
 public:
  TupleChunks(const PassSetup& setup, TableReader* reader,
              const AttributeMap* map, PassSums& out)
      : PassChunks(setup, reader, static_cast<std::size_t>(map->input_count),
                   static_cast<std::size_t>(map->entry_count), out),
        map_(map),
        maps_(static_cast<std::size_t>(workers())),
        declared_(static_cast<std::size_t>(workers())) {
    if (setup.check.declared) checked_inputs_ = setup.check.declared->size();
  }

  void work(int worker, int slot, const Chunk& chunk) override {
    ChunkResult& r = result(slot);
    TableReader* rd = nullptr;
    int code = 0;
    try {
      rd = begin(worker, r, chunk);
      const AttributeMap* map = own_map(worker);
      if (!map) {
        // Nothing read: the run ends as when memory runs out, unplaced.
        end(r, nullptr, ERR_NO_MEMORY);
        return;
      }
      code = derived() ? read_chunk(deriv(worker), worker, r, rd)
                       : read_chunk(eval(worker), worker, r, rd);
      format_lines(r);
      hand_checks(worker, r);
      if (code == ERR_MISSING_ATTRIBUTE && map->set->missing_name)
        r.missing = map->set->missing_name;
    } catch (const std::bad_alloc&) {
      code = ERR_NO_MEMORY;
    }
    end(r, rd, code);
  }

 private:
  // Reads the chunk's tuples with `worker`'s map into `ev`; returns the
  // last read's result.
  template <class Eval>
  int read_chunk(Eval& ev, int worker, ChunkResult& r, TableReader* rd) {
    AttributeMap* map = maps_[static_cast<std::size_t>(worker)].map.get();
    AttributeSet* set = map->set;
    const std::vector<DeclaredInput>& declared =
        declared_[static_cast<std::size_t>(worker)];
    CheckCounts& counts = checks(worker);
    int code = 0;
    while ((code = as_read(set, rd, HEADER_NONE)) == 0) {
      const int found = check_tuple(counts, declared, trd_position(rd).record);
      if (found && setup_.check.strict) {
        code = kCheckFault;
        break;
      }
      if ((found & CHECK_UNKNOWN) && setup_.check.skip) {
        ++counts.skipped;
        continue;
      }
      am_exec(map, AM_INPUTS, ev.row());
      r.weights.push_back(set->weight);
      push_row(ev, r, set->weight);
      ++r.rows;
    }
    flush_rows(ev, r);
    return code;
  }

  // `worker`'s copy of the map on its own copy of the set, with the
  // declared domains on the copy's attributes, made on its first chunk (on
  // the worker, in parallel with the others); null when memory ran out.
  AttributeMap* own_map(int worker) noexcept {
    WorkerMap& own = maps_[static_cast<std::size_t>(worker)];
    if (own.map) return own.map.get();
    std::vector<DeclaredInput>& declared =
        declared_[static_cast<std::size_t>(worker)];
    AttMapPtr copy(am_clone(map_, 1));
    if (!copy) return nullptr;
    AttSetPtr set(copy->set);
    if (setup_.check.declared) {
      try {
        declared = *setup_.check.declared;
      } catch (const std::bad_alloc&) {
        return nullptr;  // the copies are released
      }
      for (std::size_t k = 0; k < declared.size(); ++k)
        declared[k].attribute = copy->entries[static_cast<int>(k)].attribute;
    }
    own = {std::move(set), std::move(copy)};
    return own.map.get();
  }

  [[noreturn]] void fail(const ChunkResult& r) override {
    // The message of the worker's set, built from what it kept.
    AttributeSet shell;
    shell.last_error = r.code;
    shell.missing_name = r.missing.empty() ? nullptr : r.missing.c_str();
    shell.reader = r.failed.get();
    exit_with_text(exit_status(r.code), as_errmsg(&shell, nullptr, 0));
  }

  // A worker's copy of the map on its own copy of the set; the map is
  // released first.
  struct WorkerMap {
    AttSetPtr set;
    AttMapPtr map;
  };
  const AttributeMap* map_;      // the calling thread's; read only
  std::vector<WorkerMap> maps_;  // per worker, made on its first chunk
  std::vector<std::vector<DeclaredInput>> declared_;  // per worker
};

std::atomic<int> workers_last{0};  // pass_workers_last()

}  // namespace

int pass_workers_last() { return workers_last.exchange(0); }

bool pattern_rest_parallel(const PassSetup& setup, TableReader* reader,
                           int size, PatternFailure failure, PassSums& out) {
  const std::unique_ptr<ChunkSource> source = sizing_rest_of(
      reader, setup,
      slots_row_bytes(setup, static_cast<std::size_t>(setup.mlp->input_count),
                      0));
  const PassSetup fit = sizing_fitted(setup, *source);
  PatternChunks task(fit, reader, size, failure, out);
  if (task.workers() == 0) return false;
  workers_last = task.workers();
  run_chunks(*source, task, task.workers(), task.slots());
  return true;
}

bool attribute_rest_parallel(const PassSetup& setup, TableReader* reader,
                             const AttributeMap* map, PassSums& out) {
  const std::unique_ptr<ChunkSource> source = sizing_rest_of(
      reader, setup,
      slots_row_bytes(setup, static_cast<std::size_t>(map->input_count),
                      sizeof(float)));
  const PassSetup fit = sizing_fitted(setup, *source);
  TupleChunks task(fit, reader, map, out);
  if (task.workers() == 0) return false;
  workers_last = task.workers();
  run_chunks(*source, task, task.workers(), task.slots());
  return true;
}
