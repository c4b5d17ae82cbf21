/*
 * Keeps the picture of one relay room current by polling. A setting picks the room, next_frame
 * hands out one frame per call, and the relay's answers come back through on_card and on_full.
 * Frames have a fixed priority: a pending leave, then our own card when it is due, then one read
 * of the sweep. A card that opens updates the members at once, while a removal waits until each
 * index of a sweep has been answered.
 */
#include "akis/ag/room_roster.hpp"

#include <algorithm>

#include "platform/socket_address_text.hpp"

namespace varnik::akis::ag {

bool RoomRoster::set(const std::optional<RoomSetting>& setting) {
  if (setting && setting->card.size() > sifre::kMaxCardSize) return false;
  if (setting == setting_) return true;
  // A new ticket or card alone keeps the members and the running sweep; another relay or secret
  // makes it another room.
  const bool same_room = setting && setting_ && platform::same_endpoint(setting->relay, setting_->relay) &&
                         setting->secret == setting_->secret;
  if (!same_room) {
    // Must come before keys_ is derived anew below, since it still needs the old room's id.
    if (setting_) leave_.emplace(setting_->relay, keys_.room_id);
    members_.clear();
    refused_.clear();
    full_.reset();
    ++version_;
    if (setting) {
      keys_ = sifre::derive_room_keys(setting->secret);
      // Coming back to the room just left: the card goes in again after the empty one.
      if (leave_ && platform::same_endpoint(leave_->first, setting->relay) && leave_->second == keys_.room_id)
        leave_.reset();
      // Set before start_sweep, which takes the sweep's length from it.
      count_ = 1;
      next_index_ = 0;
      next_get_ = 0;
      start_sweep();
    }
  }
  // A new card, or a new ticket for the relay, goes out at once.
  sealed_.reset();
  last_put_.reset();
  setting_ = setting;
  return true;
}

std::optional<RoomFrame> RoomRoster::next_frame(std::int64_t now,
                                                const std::optional<platform::SocketAddress>& relay_confirmed,
                                                const wire::RoomCookie& cookie) {
  if (leave_) {
    // Copied out, because the reset on the next line destroys what leave_ holds.
    const auto [relay, room] = *leave_;
    leave_.reset();
    frame_.resize(wire::kRoomPutHeaderSize);
    const std::size_t n = wire::build_room_put_frame(own_, cookie, room, {}, frame_);
    return RoomFrame{relay, common::Bytes(frame_.data(), n)};
  }
  if (!setting_ || !relay_confirmed || !platform::same_endpoint(*relay_confirmed, setting_->relay))
    return std::nullopt;
  if (!last_put_ || now - *last_put_ >= kCardPutIntervalUs) {
    if (!sealed_) sealed_ = sifre::seal_card(keys_.card_key, keys_.room_id, own_, setting_->card);
    if (!sealed_) return std::nullopt;  // no random bytes this time; the next pass tries again
    last_put_ = now;
    frame_.resize(wire::kMaxRoomPutSize);
    const std::size_t n = wire::build_room_put_frame(own_, cookie, keys_.room_id, *sealed_, frame_);
    return RoomFrame{setting_->relay, common::Bytes(frame_.data(), n)};
  }
  if (now < next_get_) return std::nullopt;
  // Index 0 opens a new sweep, so answers to the last index have one full interval to arrive
  // before the tallies are cleared.
  if (next_index_ == 0) start_sweep();
  frame_.resize(wire::kRoomGetSize);
  const std::size_t n =
      wire::build_room_get_frame(own_, cookie, keys_.room_id, static_cast<std::uint8_t>(next_index_), frame_);
  next_index_ = (next_index_ + 1) % sweep_count_;
  // With 4 cards a read goes out every 500,000 µs. Counting from now, not from the old due time,
  // keeps a late call from causing a burst of reads.
  next_get_ = now + kRosterSweepUs / static_cast<std::int64_t>(sweep_count_);
  return RoomFrame{setting_->relay, common::Bytes(frame_.data(), n)};
}

RoomRoster::CardOutcome RoomRoster::on_card(const wire::RoomCard& card, std::int64_t now) {
  if (!setting_) return CardOutcome::NoRoom;
  CardOutcome outcome = CardOutcome::Taken;
  if (card.id == own_) {
    if (full_) {  // the relay kept our card after all
      full_.reset();
      ++version_;
    }
  } else if (auto opened = sifre::open_card(keys_.card_key, keys_.room_id, card.id, card.card)) {
    const auto it = members_.find(card.id);
    if (it == members_.end()) {
      // The +1 is our own card, which is never in the map: at most 15 others are kept.
      if (members_.size() + 1 < kMaxRoomMembers) {
        members_.emplace(card.id, std::move(*opened));
        ++version_;
      }
    } else if (it->second != *opened) {
      it->second = std::move(*opened);
      ++version_;
    }
  } else if (refused_.size() < kMaxRoomMembers &&
             std::find(refused_.begin(), refused_.end(), card.id) == refused_.end()) {
    // Once 16 ids are listed, further unknown ones come out as UnopenedAgain, which bounds both
    // the list and the log lines.
    refused_.push_back(card.id);
    outcome = CardOutcome::Unopened;
  } else {
    outcome = CardOutcome::UnopenedAgain;
  }

  // The clamp keeps sweep indexes inside the 16 bits of answered_.
  const std::size_t count = std::min<std::size_t>(card.count, kMaxRoomMembers);
  if (count != sweep_count_) {
    // Someone came or went: the indexes moved. Read the room again from the start.
    count_ = count;
    next_index_ = 0;
    next_get_ = now;
    return outcome;
  }
  // Checked before the bit is set, as bitset::set throws when out of range: with a count of 20
  // clamped to 16, index 17 stops here.
  if (card.index >= sweep_count_) return outcome;
  answered_.set(card.index);
  // An id whose card did not open counts as seen too, so a member already known stays with its
  // earlier card.
  if (std::find(seen_.begin(), seen_.end(), card.id) == seen_.end()) seen_.push_back(card.id);
  if (answered_.count() == sweep_count_) end_sweep();
  return outcome;
}

bool RoomRoster::on_full(const wire::RoomFull& full) noexcept {
  if (!setting_ || full.room != keys_.room_id) return false;
  // A repeated refusal for the same reason leaves the version alone.
  if (full_ != full.why) {
    full_ = full.why;
    ++version_;
  }
  return true;
}

RoomView RoomRoster::view() const {
  RoomView v;
  v.version = version_;
  v.joined = setting_.has_value();
  v.full = full_;
  if (setting_) v.own_card = setting_->card;
  v.members.reserve(members_.size());
  for (const auto& [id, card] : members_)
    v.members.push_back({id, card});
  return v;
}

void RoomRoster::start_sweep() noexcept {
  // At least 1, because next_frame divides by it.
  sweep_count_ = std::max<std::size_t>(count_, 1);
  answered_.reset();
  seen_.clear();
}

void RoomRoster::end_sweep() {
  // Every index answered with one count: whoever is not among them is gone.
  const auto before = members_.size();
  std::erase_if(members_, [&](const auto& entry) {
    return std::find(seen_.begin(), seen_.end(), entry.first) == seen_.end();
  });
  if (members_.size() != before) ++version_;
  // seen_ is kept until the next start_sweep, so a repeated answer that completes the set again,
  // as it can with a count of 1, removes nobody seen in this sweep.
  answered_.reset();
}

}  // namespace varnik::akis::ag
