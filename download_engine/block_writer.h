#pragma once
#include "download_engine/clock.h"
#include "download_engine/file_io.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

// The one thread that writes a ranged download's data into its working file. Writes from several
// threads into one file contend on its inode lock (measured: 8 writers spent most of their time
// spinning there); connections instead fill blocks from a small pool and go on receiving while
// this thread writes them in order and only then counts them as done.
namespace download_engine {

class BlockWriter {
public:
    struct Block {
        // Not zero-filled: the pool is made for every download, and filling it cost more than a
        // small file's whole transfer; only the pages a download fills are ever touched.
        std::unique_ptr<char[]> data;
        std::size_t capacity = 0;
        std::size_t used = 0;
        std::int64_t offset = 0;
        std::size_t piece = 0;
        int connection = 0;
        Clock::time_point opened{};
    };
    // Runs on the writer thread after a block was written (ec empty) or could not be (ec set).
    using Written = std::function<void(const Block&, const std::error_code& ec)>;

    BlockWriter(fileio::WorkingFile& file, std::size_t blocks, std::size_t block_size, Written written);
    ~BlockWriter();
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // A free block, waiting for one while all are queued; nothing when `stop` turns true first.
    Block* take(const std::function<bool()>& stop);
    void submit(Block* b);
    void give_back(Block* b);
    std::size_t block_size() const { return _storage.front().capacity; }

private:
    void loop();

    fileio::WorkingFile& _file;
    Written _written;
    std::vector<Block> _storage;
    std::mutex _mutex;
    std::condition_variable _wake, _room;
    std::vector<Block*> _free;
    std::deque<Block*> _queue;
    bool _closing = false;
    std::thread _thread;
};

} // namespace download_engine
