/*
 * Moves filled blocks to disk on one thread of its own. A block goes from take to the caller,
 * through submit into the queue, and back to the free list once written; give_back returns it
 * unwritten. One mutex guards both lists and the closing flag.
 */
#include "download_engine/block_writer.h"

namespace download_engine {

BlockWriter::BlockWriter(fileio::WorkingFile& file, std::size_t blocks, std::size_t block_size,
                         Written written)
    : _file(file), _written(std::move(written)) {
    _storage.resize(blocks);
    for (auto& b : _storage) {
        b.data.reset(new char[block_size]);
        b.capacity = block_size;
        _free.push_back(&b);
    }
    _thread = std::thread([this] { loop(); });
}

BlockWriter::~BlockWriter() {
    {
        std::lock_guard lock(_mutex);
        _closing = true;
    }
    _wake.notify_all();
    _thread.join();
}

BlockWriter::Block* BlockWriter::take(const std::function<bool()>& stop) {
    std::unique_lock lock(_mutex);
    while (_free.empty()) {
        if (stop())
            return nullptr;
        // The timeout has stop() asked again about every 50 ms, even when no block comes free.
        _room.wait_for(lock, std::chrono::milliseconds(50));
    }
    Block* b = _free.back();
    _free.pop_back();
    b->used = 0;
    b->opened = steady_clock().now();
    return b;
}

void BlockWriter::submit(Block* b) {
    {
        std::lock_guard lock(_mutex);
        _queue.push_back(b);
    }
    _wake.notify_all();
}

void BlockWriter::give_back(Block* b) {
    {
        std::lock_guard lock(_mutex);
        _free.push_back(b);
    }
    _room.notify_all();
}

void BlockWriter::loop() {
    std::unique_lock lock(_mutex);
    for (;;) {
        _wake.wait(lock, [this] { return _closing || !_queue.empty(); });
        // The queue can be empty here only when closing, so blocks submitted before destruction
        // are still written.
        if (_queue.empty())
            return;
        Block* b = _queue.front();
        _queue.pop_front();
        // Unlocked for the slow write, so take and submit go on meanwhile; the block is in neither
        // list.
        lock.unlock();
        const std::error_code ec = _file.write_at(b->offset, b->data.get(), b->used);
        _written(*b, ec);
        lock.lock();
        _free.push_back(b);
        _room.notify_all();
    }
}

} // namespace download_engine
