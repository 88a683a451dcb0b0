#pragma once

// Stacks of the process's other threads, all of one tick at once.
//
// The sampling thread lists /proc/self/task and sends each other thread a real-time signal (rt_tgsigqueueinfo)
// carrying a ticket: the tick's generation and a slot of its own, which points at a preallocated record. It then
// waits once, until every thread has answered or one short deadline has passed, so a tick takes as long as its
// slowest answer rather than the sum of them. The thread's signal handler reads its interrupted program counter and
// frame pointer from the signal context and walks the frame-pointer chain into its slot's record, with its own name, reading stack
// words with process_vm_readv on its own process so that a bad pointer fails instead of faulting. The handler
// allocates nothing and takes no lock; it claims its slot with one compare-and-swap against its ticket, so a
// thread that blocks the signal, has exited or is not scheduled in time is skipped that tick, and its handler, when
// it runs later, writes into no slot at all. The answers are copied into the caller's records.

#include <atomic>
#include <cstdint>

namespace KorrinKit {

inline constexpr int kMaxStackFrames = 128;
inline constexpr int kMaxSampledThreads = 128;  // most threads one tick records

struct RawThreadStack {
  std::uint64_t threadID = 0;
  std::int32_t frameCount = 0;
  std::uint64_t frames[kMaxStackFrames] = {};
  // The kernel's name of the thread as it answered, NUL-terminated: a thread that ends just after its answer keeps
  // the name it had.
  char name[16] = {};
};

// Copies 16 bytes at `address` into `out`; false when the memory cannot be read.
using StackReader = bool (*)(void* context, std::uint64_t address, std::uint64_t out[2]);

// Walks a frame-pointer chain: `pc` (when not 0) first, then the return addresses, innermost first, at most
// kMaxStackFrames entries. Frame pointers must be 8-aligned and grow strictly, by at most 256 MiB a step; a zero
// return address or an unreadable frame ends the walk. Returns the number of entries written.
int walkFramePointers(std::uint64_t pc, std::uint64_t fp, StackReader read, void* context, std::uint64_t* frames);

// Fills up to `maxThreads` (at most kMaxSampledThreads) records with the stacks of the process's threads other than
// the calling one; a thread without any frame, or that has not answered within `answerWait` seconds (0: the
// default of half a millisecond), is left out. −1 when the thread list cannot be read. One tick at a time:
// concurrent callers take turns. No handler writes into `records` after it returns.
std::int32_t sampleThreadStacks(RawThreadStack* records, std::int32_t maxThreads, double answerWait = 0);

// How many answers came after their tick had given them up (and so were dropped), since the process started.
std::uint64_t lateStackAnswers();

// The slots a tick's threads answer into, each a preallocated record only one handler writes. A ticket names a
// round's generation and a slot; a handler takes its slot only while the slot is still armed for exactly that
// ticket (one compare-and-swap), so an answer that comes after its round gave the slot up, or one from an earlier
// round whose signal stayed pending while the thread blocked it, lands in no slot at all. A handler still walking
// when its round ends keeps its slot until it finishes; a slot whose thread did not answer is owed that late
// answer and stays out of use until it comes (or the sampler forgets it), so that the sampler can tell a thread
// whose signal is still pending, queue no other on it, and re-arm the slot to take that answer for a later round. claim() and finish() are what a signal
// handler calls: lock-free, no allocation. The other operations belong to one sampling thread at a time.
class StackSlots {
 public:
  static constexpr int kCount = 2 * kMaxSampledThreads;
  enum class Outcome { unanswered, walking, answered };

  // Picks up to `count` slots that no handler holds and no late answer is owed to, into `out`; returns how many.
  int reserve(int count, int* out);
  // Arms `slot` for `generation` (its stack emptied) and gives the ticket a handler needs to claim it.
  std::uint64_t arm(std::uint64_t generation, int slot);
  // Arms a slot owed the late answer of round `owedGeneration` again, to take that answer (its signal still
  // pending) for round `round`; false when the answer came meanwhile and the slot is free.
  bool rearm(std::uint64_t owedGeneration, int slot, std::uint64_t round);
  // Takes the slot back when its round ends. `answered`: the handler finished in time and stack(slot) holds its
  // frames; `walking`: it is still walking, and the slot stays out of use until it finishes; `unanswered`: no
  // handler came; none that comes later gets the slot, which is owed that late answer.
  Outcome settle(std::uint64_t generation, int slot);
  const RawThreadStack& stack(int slot) const { return stacks_[slot]; }
  // Whether the slot still waits for the late answer of round `generation`.
  bool owed(std::uint64_t generation, int slot) const;
  // Frees a slot still armed for, or owed to, round `generation` (its thread has exited, or never will answer).
  void forget(std::uint64_t generation, int slot);

  // The stack to fill for `ticket`, or nothing when its slot is no longer armed for it (a late answer, which frees
  // the slot when it was owed).
  RawThreadStack* claim(std::uint64_t ticket);
  // After a successful claim: the round the answer counts for, or 0 when that round ended while the handler walked.
  std::uint64_t finish(std::uint64_t ticket);

  static std::uint64_t generationOf(std::uint64_t ticket) { return ticket >> kSlotBits; }

 private:
  static constexpr int kSlotBits = 8;
  static_assert(kCount <= (1 << kSlotBits));

  std::atomic<std::uint64_t> states_[kCount] = {};  // ticket generation << 3 | phase
  std::atomic<std::uint64_t> rounds_[kCount] = {};  // the round an armed slot answers for
  RawThreadStack stacks_[kCount];
  int cursor_ = 0;
};

// The signal a thread is asked for its stack with.
int stackSampleSignal();

// The calling thread's system-wide id (gettid).
std::uint64_t currentThreadID();

}  // namespace KorrinKit
