/*
 * Keeps an emulated tape as a list of entries, each a filemark or a run of equal-length blocks,
 * whose bytes live in a reference-counted ContentStore. The position is held four ways at once
 * (entry index, block within that entry, logical object number and byte offset), and every move
 * updates all four together. Appends leave the position at end of data and set the totals to it;
 * the drive cuts the tape with truncate before appending.
 */
#include "emulator/medium.h"

#include <cstring>
#include <new>

namespace zv::emulator {

namespace {

// Records start on a cache line, as the programs' page-aligned buffers do, so
// that comparing or copying one against such a buffer does not split every
// load over two lines (new[] gives 16 bytes).
constexpr std::size_t CONTENT_ALIGNMENT = 64;

}  // namespace

std::uint32_t ContentStore::store(const std::uint8_t* bytes, std::uint64_t size) {
    // Only the most recently stored content is compared, so equal blocks share memory only when
    // they are written back to back.
    if (last_ != NONE) {
        Content& last = contents_[last_];
        if (last.size == size && std::memcmp(last.bytes.get(), bytes, size) == 0) {
            last.references++;
            return last_;
        }
    }
    std::uint32_t id;
    if (!free_.empty()) {
        id = free_.back();
        free_.pop_back();
    } else {
        id = static_cast<std::uint32_t>(contents_.size());
        contents_.emplace_back();
    }
    Content& content = contents_[id];
    void* memory = nullptr;
    // A zero size still asks for one byte, so a live slot never holds a null pointer.
    if (posix_memalign(&memory, CONTENT_ALIGNMENT, size == 0 ? 1 : size) != 0) throw std::bad_alloc();
    content.bytes.reset(static_cast<std::uint8_t*>(memory));
    std::memcpy(content.bytes.get(), bytes, size);
    content.size = size;
    content.references = 1;
    last_ = id;
    return id;
}

void ContentStore::release(std::uint32_t id) {
    Content& content = contents_[id];
    // Memory is freed only with the last reference, and the id then goes to the free list for a
    // later store.
    if (--content.references > 0) return;
    content.bytes.reset();
    content.size = 0;
    free_.push_back(id);
    // Forgetting last_ keeps store from comparing new bytes against freed memory.
    if (last_ == id) last_ = NONE;
}

Medium::~Medium() = default;

void Medium::rewind() {
    index_ = 0;
    block_ = 0;
    object_ = 0;
    bytes_ = 0;
}

void Medium::to_eod() {
    index_ = entries_.size();
    block_ = 0;
    object_ = total_objects_;
    bytes_ = total_bytes_;
}

// Precondition: the position is inside a data entry and blocks does not pass its end. Reaching the
// end moves to the next entry at block 0.
void Medium::skip_blocks(std::uint32_t blocks) {
    const TapeEntry& entry = entries_[index_];
    block_ += blocks;
    object_ += blocks;
    bytes_ += std::uint64_t(blocks) * entry.block_length;
    if (block_ >= entry.block_count) {
        ++index_;
        block_ = 0;
    }
}

void Medium::skip_entry() {
    const TapeEntry& entry = entries_[index_];
    if (entry.is_filemark()) {
        ++index_;
        ++object_;
    } else {
        skip_blocks(entry.block_count - block_);
    }
}

void Medium::back_entry() {
    // At a block boundary the previous entry is entered with block_ set to its full count, so the
    // shared tail subtracts it whole. For example, a previous entry of 3 blocks of 512 bytes
    // lowers object_ by 3 and bytes_ by 1536.
    if (block_ == 0) {
        --index_;
        const TapeEntry& entry = entries_[index_];
        if (entry.is_filemark()) {
            --object_;
            return;
        }
        block_ = entry.block_count;
    }
    const TapeEntry& entry = entries_[index_];
    object_ -= block_;
    bytes_ -= std::uint64_t(block_) * entry.block_length;
    block_ = 0;
}

void Medium::back_object() {
    // From the start of an entry, steps onto the last block of the previous entry, or onto its
    // filemark, which has no bytes.
    if (block_ == 0) {
        --index_;
        const TapeEntry& entry = entries_[index_];
        --object_;
        if (entry.is_filemark()) return;
        block_ = entry.block_count - 1;
        bytes_ -= entry.block_length;
        return;
    }
    --block_;
    --object_;
    bytes_ -= entries_[index_].block_length;
}

bool Medium::filemark_before() const { return block_ == 0 && index_ > 0 && entries_[index_ - 1].is_filemark(); }

void Medium::truncate() {
    std::size_t keep = index_;
    // Mid-entry, the entry is shortened to the blocks before the position and kept, and its
    // content stays referenced. For example, index 2 and block 3 keep entries 0 to 2, with entry 2
    // cut to 3 blocks.
    if (block_ > 0) {
        entries_[index_].block_count = block_;
        keep = index_ + 1;
    }
    for (std::size_t i = keep; i < entries_.size(); ++i)
        if (!entries_[i].is_filemark()) store_.release(entries_[i].content);
    entries_.resize(keep);
    index_ = keep;
    block_ = 0;
    // End of data now equals the position.
    total_objects_ = object_;
    total_bytes_ = bytes_;
}

void Medium::append_records(const std::uint8_t* bytes, std::uint32_t block_length, std::uint32_t block_count) {
    const std::uint64_t size = std::uint64_t(block_length) * block_count;
    TapeEntry entry;
    entry.content = store_.store(bytes, size);
    entry.block_length = block_length;
    entry.block_count = block_count;
    entries_.push_back(entry);
    // The position lands just past the new entry, at end of data.
    index_ = entries_.size();
    block_ = 0;
    object_ += block_count;
    bytes_ += size;
    total_objects_ = object_;
    total_bytes_ = bytes_;
}

void Medium::append_filemark() {
    entries_.push_back(TapeEntry{});
    index_ = entries_.size();
    block_ = 0;
    // A filemark counts as one object but adds no bytes.
    ++object_;
    total_objects_ = object_;
}

}  // namespace zv::emulator
