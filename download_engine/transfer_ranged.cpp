/*
 * Fetches a file over several connections at once and writes it through one shared block writer.
 * run_ranged starts a thread per connection, and each thread loops in connection, taking a range
 * from the scheduler and passing it to fetch_range, which copies the received bytes into blocks
 * for the writer. The range map moves forward only when the writer reports a block written, so
 * saved progress doesn't claim bytes still in memory. The map, the scheduler and the failure
 * records are shared under _mutex, while stopping goes through atomics that a running request
 * polls. The starting thread meanwhile measures speeds, retires slow connections and saves, then
 * turns the flags the threads left into a RangedEnd or an exception.
 */
#include "download_engine/transfer.h"

#include <cstring>
#include <thread>

namespace download_engine {

// True means the piece needs no more requests. False with `failed` set is a try for the retry
// logic to judge; false with `failed` empty means a pause, a stop, or an answer that ends the
// whole ranged run. `moved` and `flow` are set once the request is over, whatever its outcome.
bool Transfer::fetch_range(int index, qlr_http::Session& session, std::size_t receive_buffer,
                           const RangeMap::Work& work, std::optional<FailedTry>& failed, std::int64_t& moved,
                           Clock::duration& flow) {
    Connection& me = *_conns[static_cast<std::size_t>(index)];
    qlr_http::Request r = make_request(_options.range_timeout_s);
    r.receive_buffer = receive_buffer;
    // Work ends are exclusive and HTTP range ends inclusive: work from 0 to 1000 asks for bytes 0
    // to 999.
    const bool if_range = ask_range(r, work.first, work.end - 1, saved_validators(), _use_validator);
    long status = 0;
    bool refused = false, changed = false, piece_ended = false;
    std::int64_t offset = work.first;
    // The same test serves the request, the wait for the rate limit and the wait for a free block,
    // so a pause or a retirement is noticed in whichever of them the thread is.
    const auto stop = [&] { return _stop.load() || cancelled() || paused() || me.retire.load(); };
    r.should_abort = stop;
    r.on_response = [&](const qlr_http::Response& resp) {
        status = resp.status;
        if (status == 416) {
            // No such range: a file of another size than the one being fetched.
            const std::int64_t total = unsatisfied_total(resp.get("content-range"));
            // Only a named size that differs proves another file. A 416 that names no size, or the
            // expected one, falls to the check below and ends as an ordinary failed try.
            if (total >= 0 && total != _state.size) {
                changed = true;
                return false;
            }
        }
        if (status >= 400 || status < 200)
            return false;
        switch (judge_range(resp, work.first, work.end - 1, _state.size)) {
        case RangeAnswer::Matches:
            break;
        case RangeAnswer::WholeFile:
            // With If-Range that says it changed, unless the answer names the same file (the
            // server just ignores ranges).
            (if_range && names_another_file(resp, saved_validators()) ? changed : refused) = true;
            return false;
        case RangeAnswer::Unplaced:
            refused = true;
            return false;
        case RangeAnswer::OtherSize:
            changed = true;
            return false;
        }
        announce_resumed();
        std::lock_guard lock(_mutex);
        _scheduler->receiving(index, steady_clock().now());
        return true;
    };
    BlockWriter::Block* block = nullptr;
    const auto flush = [&] {
        if (!block)
            return;
        if (block->used == 0) {
            _writer->give_back(block);
        } else {
            {
                // Counted before the block is handed over: the writer's callback lowers the count,
                // and could otherwise do so first, letting the wait for zero below go wrong.
                std::lock_guard lock(_mutex);
                ++me.queued;
            }
            _writer->submit(block);
        }
        block = nullptr;
    };
    // A slow connection still shows its progress within a fraction of a second.
    const auto flush_if_old = [&] {
        if (block && steady_clock().now() - block->opened > std::chrono::milliseconds(100))
            flush();
    };
    Clock::time_point first_data{}, last_data{};
    r.on_data = [&](const char* data, std::size_t size) {
        last_data = steady_clock().now();
        if (first_data == Clock::time_point{})
            first_data = last_data;
        {
            std::lock_guard lock(_mutex);
            _scheduler->receiving(index, last_data);
            if (_disk_failure)
                return false;
        }
        // This counts what came over the network, including bytes past a moved end that are then
        // thrown away. The progress callback counts written bytes instead.
        _received += static_cast<std::int64_t>(size);
        _callbacks.received(static_cast<std::int64_t>(size));
        const std::size_t step = block_size();
        while (size > 0) {
            const std::size_t take = std::min(size, step);
            if (!acquire(static_cast<std::int64_t>(take), stop))
                return false;
            std::int64_t end = 0;
            {
                std::lock_guard lock(_mutex);
                // Read again for each step, because the range can be shortened while it is being
                // received. With work 0 to 1000, the end moved to 600, offset 500 and 200 bytes in
                // hand, 100 are copied, the offset reaches 600 and the request stops there.
                end = _state.map.end_of(work.index);
            }
            std::size_t allowed = static_cast<std::size_t>(
                std::clamp<std::int64_t>(end - offset, 0, static_cast<std::int64_t>(take)));
            const char* from = data;
            while (allowed > 0) {
                if (!block) {
                    block = _writer->take(stop);
                    if (!block)
                        return false;
                    block->offset = offset;
                    block->piece = work.index;
                    block->connection = index;
                }
                const std::size_t n = std::min(allowed, block->capacity - block->used);
                std::memcpy(block->data.get() + block->used, from, n);
                block->used += n;
                from += n;
                allowed -= n;
                offset += static_cast<std::int64_t>(n);
                if (block->used == block->capacity)
                    flush();
            }
            data += take;
            size -= take;
            // Another connection took over the rest of this range: stop at its new end.
            if (offset >= end && end < work.end) {
                piece_ended = true;
                return false;
            }
        }
        flush_if_old();
        return true;
    };
    // Bytes of a connection that has gone quiet still count soon.
    r.on_tick = flush_if_old;
    const qlr_http::Result result = session.perform(r);
    // The last, partly filled block goes to the writer even after a failed request, so the next
    // try starts behind the bytes that did arrive.
    flush();
    moved = offset - work.first;
    // Both times keep their zero default when no data came, which gives a flow of zero.
    flow = last_data - first_data;
    std::optional<Failure> disk_failure;
    {
        std::unique_lock lock(_mutex);
        _scheduler->idle(index);
        // Until its blocks are written the piece's progress is not what the next request starts from.
        _written.wait(lock, [&] { return me.queued == 0; });
        disk_failure = _disk_failure;
    }
    // Looked at before the server's answer: a disk failure met by any connection ends this one
    // too, and is marked so it isn't taken for a failed request.
    if (disk_failure) {
        failed = FailedTry{};
        failed->failure = *disk_failure;
        failed->on_disk = true;
        return false;
    }
    if (refused || changed) {
        std::lock_guard lock(_mutex);
        (refused ? _ranges_refused : _file_changed) = true;
        // One such answer holds for the whole file, so the other connections are stopped as well;
        // run_ranged reads the flag after they have ended.
        _stop = true;
        _wake.notify_all();
        return false;
    }
    std::int64_t end = 0;
    {
        std::lock_guard lock(_mutex);
        end = _state.map.end_of(work.index);
    }
    // Judged by the bytes rather than the request's result: an error after the last needed byte
    // still leaves the piece done.
    if (piece_ended || offset >= end)
        return true;
    if (result.aborted && stop() && status < 400)
        return false; // paused, stopped or cancelled: not a failure
    // The range is short of its end here, so a request that itself went well must have had a short
    // body; result.ok is passed as exactly that.
    failed = failed_try(result, status, result.ok, static_cast<int>(work.index));
    return false;
}

// The body of one connection's thread. It keeps its session from range to range and leaves the
// loop when stopped, cancelled or retired, when no work remains, or when the server wants fewer
// connections.
void Transfer::connection(int index) {
    Connection& me = *_conns[static_cast<std::size_t>(index)];
    std::unique_ptr<qlr_http::Session> session;
    std::size_t session_receive = 0;
    Retries retries(_options.tries);
    std::optional<std::size_t> counted_piece; // the piece whose tries are being counted
    try {
        for (;;) {
            std::optional<RangeMap::Work> work;
            {
                std::unique_lock lock(_mutex);
                for (;;) {
                    if (_stop || cancelled() || me.retire)
                        break;
                    if (paused()) {
                        _state.map.release(index);
                        if (session) {
                            // Closing the session is done without the lock, so the other
                            // connections and the writer aren't held up. The state may have
                            // changed meanwhile, hence the new pass through the checks.
                            lock.unlock();
                            session.reset(); // a pause closes the connection
                            lock.lock();
                            continue;
                        }
                        // The pause is a callback that has to be polled, so this wait needs a time
                        // limit.
                        _wake.wait_for(lock, std::chrono::milliseconds(50));
                        continue;
                    }
                    if (_state.map.complete())
                        break;
                    const bool failing = _failing.load();
                    work = _scheduler->next_work(index, failing);
                    if (work || failing)
                        break;
                    // The missing bytes are in other connections' hands; one of them may still
                    // give up a range or leave part of it to share.
                    _wake.wait_for(lock, std::chrono::milliseconds(100));
                }
            }
            if (!work) {
                // Every byte is in: the connection may serve the next download from this server.
                std::lock_guard lock(_mutex);
                if (session && _state.map.complete())
                    session->keep_connection();
                break;
            }
            // A connection made under another limit is made again (its receive buffer is fixed).
            const std::size_t receive = receive_buffer(_connections);
            if (session && session_receive != receive)
                session.reset();
            if (!session) {
                session = std::make_unique<qlr_http::Session>();
                session_receive = receive;
            }
            // Tries are counted per piece: coming back to the same piece after a failure keeps its
            // count, while a new piece, or one after a success, starts afresh.
            if (counted_piece != work->index) {
                retries.restart(work->end - work->first);
                counted_piece = work->index;
            }
            std::optional<FailedTry> failed;
            std::int64_t moved = 0;
            Clock::duration flow{};
            if (fetch_range(index, *session, receive, *work, failed, moved, flow)) {
                retries.succeeded();
                counted_piece.reset();
                continue;
            }
            if (!failed) {
                std::lock_guard lock(_mutex);
                _state.map.release(index);
                continue; // paused or stopping
            }
            // The last argument is what is still to fetch: work from 1000 to 5000 with 1500 bytes
            // moved leaves 2500.
            retries.moved(moved, as_ms(flow), work->end - work->first - moved);
            {
                std::lock_guard lock(_mutex);
                failed->attempt.others_running = _scheduler->others_receiving(index);
            }
            session.reset(); // a fresh connection for the next try
            // The back-off is waited out inside this call, and a failure that must not be repeated
            // leaves it as an exception, caught below.
            if (retry_or_fail(retries, *failed) == Action::FewerConnections)
                break; // the others take over this connection's range (released on the way out)
        }
    } catch (const TransferCancelled&) {
    } catch (...) {
        std::lock_guard lock(_mutex);
        // Only the first failure is kept, for run_ranged to rethrow on its own thread.
        if (!_failure)
            _failure = std::current_exception();
        // A full or failing disk ends everything at once; a range that failed lets the others end.
        if (_disk_failure)
            _stop = true;
        _failing = true;
    }
    // Reached on every way out of the loop, exceptions included. Without it run_ranged would go on
    // waiting for this connection.
    std::lock_guard lock(_mutex);
    _scheduler->ended(index);
    _wake.notify_all();
}

Transfer::RangedEnd Transfer::run_ranged() {
    _conns.clear();
    for (int i = 0; i < _connections; ++i)
        _conns.push_back(std::make_unique<Connection>());
    _scheduler = std::make_unique<ConnectionScheduler>(
        _state.map, _connections,
        ConnectionScheduler::Options{_options.min_piece, _options.slow_ratio, _options.slow_seconds});
    _scheduler->tick(steady_clock().now()); // speeds are measured from here
    // Written blocks count as done only now, on the writer thread.
    _writer = std::make_unique<BlockWriter>(
        _file, static_cast<std::size_t>(std::max(16, 2 * _connections)), _options.io_buffer_size,
        [this](const BlockWriter::Block& b, const std::error_code& ec) {
            std::int64_t got = 0;
            {
                std::lock_guard lock(_mutex);
                // After the first failed write nothing more is accepted. The map is told a piece
                // and a length but no offset, so counting a later block would claim the lost
                // bytes.
                if (ec && !_disk_failure) {
                    _disk_failure =
                        Failure{.kind = ec == std::errc::no_space_on_device ? FailureKind::DiskFull
                                                                            : FailureKind::WriteFailed,
                                .piece = static_cast<int>(b.piece),
                                .detail = ec.message()};
                } else if (!ec && !_disk_failure) {
                    got = _state.map.accept(b.piece, static_cast<std::int64_t>(b.used));
                    _dirty = true;
                    _scheduler->counted(b.connection, got);
                }
                // Lowered for a failed write too, or the connection waiting for its queue to empty
                // would never wake.
                --_conns[static_cast<std::size_t>(b.connection)]->queued;
            }
            _written.notify_all();
            // Connections left without work wait for the last bytes: they end now, not at their
            // next look.
            _wake.notify_all();
            if (got > 0)
                _callbacks.progress(got);
        });
    // Declared before the joiner and so destroyed after it: the threads, which use the writer,
    // have ended by the time it goes.
    struct WriterEnd {
        std::unique_ptr<BlockWriter>& writer;
        ~WriterEnd() { writer.reset(); }
    } writer_end{_writer};
    _stop = false;
    _failing = false;
    _ranges_refused = _file_changed = false;
    std::vector<std::thread> threads;
    // Saving or sleeping below can throw, and destroying a thread that is still joinable ends the
    // process. Setting the stop flag first keeps the joins from waiting for the whole download.
    struct Joiner {
        std::vector<std::thread>& threads;
        std::atomic<bool>& stop;
        ~Joiner() {
            stop = true;
            for (auto& t : threads)
                if (t.joinable())
                    t.join();
        }
    } joiner{threads, _stop};
    // Each connection runs on a thread of its own; this thread watches speeds and saves progress.
    for (int i = 0; i < _connections; ++i)
        threads.emplace_back([this, i] { connection(i); });
    bool saved_paused = false;
    for (;;) {
        bool all_ended = true, any_receiving = false;
        std::optional<std::vector<double>> speeds; // measured on this pass
        {
            std::unique_lock lock(_mutex);
            _wake.wait_for(lock, std::chrono::milliseconds(100));
            all_ended = _scheduler->all_ended();
            any_receiving = _scheduler->any_receiving();
            const int measured = _scheduler->measurements();
            for (const int slow : _scheduler->tick(steady_clock().now())) {
                _conns[static_cast<std::size_t>(slow)]->retire = true;
                _wake.notify_all();
            }
            // Copied under the lock but reported after it is released, and only on passes where
            // the tick took a new measurement.
            if (_scheduler->measurements() != measured)
                speeds = _scheduler->receiving_speeds();
            // Every connection refused (fewer and fewer, down to none) but bytes are missing.
            if (all_ended && !_failure && !_stop && !cancelled() && !_state.map.complete() && !paused()) {
                lock.unlock();
                for (auto& t : threads)
                    t.join();
                // Emptied before the sleep, which throws on a cancel, so the joiner then finds
                // nothing left to join.
                threads.clear();
                // Start over with one connection after a back-off: the server allows that much.
                sleep_interruptibly(std::chrono::milliseconds(backoff_ms(1, -1)));
                lock.lock();
                // A connection still marked as retired would leave its loop at once.
                for (auto& c : _conns)
                    c->retire = false;
                _scheduler->run_only(0);
                threads.emplace_back([this] { connection(0); });
                // all_ended still holds the value from before the restart; going on would leave
                // the loop with the new thread running.
                continue;
            }
        }
        if (speeds && _callbacks.connections)
            _callbacks.connections(*speeds);
        if (all_ended)
            break;
        if (paused()) {
            // One save per pause, made once no connection is receiving any more.
            if (!saved_paused && !any_receiving) {
                save();
                saved_paused = true;
            }
        } else {
            saved_paused = false;
            bool due = false;
            {
                std::lock_guard lock(_mutex);
                due = _dirty && save_due();
            }
            if (due)
                save(false);
        }
    }
    // With the threads joined, the flags and the failure they set can be read below without the
    // lock.
    for (auto& t : threads)
        t.join();
    threads.clear();
    // A refusal or a changed file is returned ahead of a failure, so a connection that failed at
    // the same time doesn't hide it.
    if (_ranges_refused)
        return RangedEnd::RangesRefused;
    if (_file_changed)
        return RangedEnd::FileChanged;
    if (_failure) {
        // The bytes that did arrive are recorded before the failure goes to the caller.
        save();
        std::rethrow_exception(_failure);
    }
    if (cancelled())
        throw TransferCancelled();
    return RangedEnd::Complete;
}

} // namespace download_engine
