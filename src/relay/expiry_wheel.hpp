#pragma once
// When the relay's registrations and cards lapse, found without looking at the whole table: a timer
// wheel of one-second slots, each a list of the keys whose deadline falls in that second. An entry
// is put in when its object is made, taken out when the object goes, and looked at once when its
// second has passed: its object then lapsed (and goes) or was renewed meanwhile (the entry moves to
// the new deadline's slot). A renewal itself costs nothing, so every object costs a constant amount
// of work per life, however often it is renewed: what a datagram costs does not grow with the table.
// Single-threaded: the frame handler's thread owns it.

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <list>

namespace varnik::relay {

inline constexpr std::int64_t kWheelSlotMicros = 1'000'000;
// More seconds than any life the relay gives (30 s), so that no deadline wraps onto a slot that is
// still to be looked at.
inline constexpr std::size_t kWheelSlots = 64;

template <typename Key>
class ExpiryWheel {
 public:
  // Where an object's entry is: kept by the object, to take it out or move it.
  struct Entry {
    std::size_t slot = 0;
    typename std::list<Key>::iterator at{};
  };

  // Puts `key` in for `deadline_micros`. Owning thread; allocates one list node.
  Entry add(const Key& key, std::int64_t deadline_micros) {
    const std::size_t slot = slot_for(deadline_micros);
    slots_[slot].push_back(key);
    ++size_;
    return Entry{slot, std::prev(slots_[slot].end())};
  }
  // Takes the entry out. Owning thread; never allocates.
  void remove(const Entry& entry) noexcept {
    slots_[entry.slot].erase(entry.at);
    --size_;
  }
  // Moves the entry to `deadline_micros`. Owning thread; never allocates.
  void move(Entry& entry, std::int64_t deadline_micros) noexcept {
    const std::size_t slot = slot_for(deadline_micros);
    if (slot == entry.slot) return;
    slots_[slot].splice(slots_[slot].end(), slots_[entry.slot], entry.at);
    entry.slot = slot;
  }

  // Looks at every entry whose second has ended by `now_micros`: `due(key)` must `remove` that
  // entry or `move` it to a deadline after `now_micros`. Owning thread; never allocates.
  template <typename Due>
  void advance(std::int64_t now_micros, Due&& due) {
    const std::int64_t now_second = second_of(now_micros);
    if (!started_) {
      next_second_ = now_second;
      started_ = true;
    }
    // After a long quiet time every slot is looked at once, and the wheel goes on from now.
    std::size_t looked = 0;
    while (next_second_ < now_second && looked < kWheelSlots) {
      const std::size_t slot = index_of(next_second_);
      // Each turn takes the front entry out of this slot, or moves it to another (its deadline is
      // after now, so in a later second).
      while (!slots_[slot].empty())
        due(slots_[slot].front());
      ++next_second_;
      ++looked;
    }
    next_second_ = std::max(next_second_, now_second);
  }

  std::size_t size() const noexcept { return size_; }

 private:
  static std::int64_t second_of(std::int64_t micros) noexcept {
    return micros >= 0 ? micros / kWheelSlotMicros : (micros + 1) / kWheelSlotMicros - 1;
  }
  static std::size_t index_of(std::int64_t second) noexcept {
    return static_cast<std::size_t>(second % static_cast<std::int64_t>(kWheelSlots) +
                                    static_cast<std::int64_t>(kWheelSlots)) %
           kWheelSlots;
  }
  // A deadline before the slot to be looked at next goes into that slot; one too far ahead into
  // the last slot before it comes round again (it moves on from there).
  std::size_t slot_for(std::int64_t deadline_micros) const noexcept {
    std::int64_t second = second_of(deadline_micros);
    if (started_) {
      second = std::clamp(second, next_second_, next_second_ + static_cast<std::int64_t>(kWheelSlots) - 1);
    }
    return index_of(second);
  }

  std::array<std::list<Key>, kWheelSlots> slots_{};
  std::int64_t next_second_ = 0;
  bool started_ = false;
  std::size_t size_ = 0;
};

}  // namespace varnik::relay
