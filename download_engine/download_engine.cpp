#include "download_engine/download_engine.h"

#include "download_engine/file_join.h"
#include "download_engine/file_naming.h"
#include "download_engine/system_trust.h"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <vector>

namespace fs = std::filesystem;

namespace download_engine {

namespace {

// A server that answered a range request with something other than exactly that range.
class RangeNotHonoured : public TransferError {
public:
    using TransferError::TransferError;
};

void init_curl_once() {
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

std::string lower(std::string s) {
    for (char& c : s)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
}

std::string trim(const std::string& s) {
    const auto b = s.find_first_not_of(" \t\r\n");
    if (b == std::string::npos)
        return {};
    const auto e = s.find_last_not_of(" \t\r\n");
    return s.substr(b, e - b + 1);
}

// The headers of the last response seen; redirects and interim responses start a new set.
struct ResponseHeaders {
    std::map<std::string, std::string> values; // lower-case name -> value
    bool has(const std::string& name) const { return values.count(name) != 0; }
    std::string get(const std::string& name) const {
        const auto it = values.find(name);
        return it == values.end() ? std::string() : it->second;
    }
};

size_t on_header(char* data, size_t size, size_t count, void* user) {
    auto* headers = static_cast<ResponseHeaders*>(user);
    const std::string line(data, size * count);
    if (line.rfind("HTTP/", 0) == 0) {
        headers->values.clear();
    } else if (const auto colon = line.find(':'); colon != std::string::npos) {
        headers->values[lower(trim(line.substr(0, colon)))] = trim(line.substr(colon + 1));
    }
    return size * count;
}

std::int64_t parse_content_length(const std::string& text) {
    const std::string t = trim(text);
    if (t.empty() || t.size() > 18 ||
        !std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; }))
        throw TransferError("Invalid Content-Length: '" + text + "'");
    return std::stoll(t);
}

struct EasyDeleter {
    void operator()(CURL* c) const { curl_easy_cleanup(c); }
};
struct SlistDeleter {
    void operator()(curl_slist* l) const { curl_slist_free_all(l); }
};
using Easy = std::unique_ptr<CURL, EasyDeleter>;

// Fails a request whose server has sent nothing for `limit` since its last data. curl's own
// low-speed check averages over several seconds, so after a burst it notices a stall late; it
// still covers the wait before the first data.
struct StallWatch {
    const TransferOptions* options = nullptr;
    std::chrono::steady_clock::duration limit{};
    std::chrono::steady_clock::time_point last_data{};
    bool got_data = false;
    bool stalled = false;

    // Called when a piece of the body has been handled (after any pause inside it).
    void data() {
        got_data = true;
        last_data = std::chrono::steady_clock::now();
    }
};

int on_transfer_info(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
    auto* watch = static_cast<StallWatch*>(user);
    if (watch->options->is_cancelled && watch->options->is_cancelled())
        return 1;
    if (watch->got_data && std::chrono::steady_clock::now() - watch->last_data >= watch->limit) {
        watch->stalled = true;
        return 1;
    }
    return 0;
}

// One request's common settings: only http(s), redirects followed, certificates verified (curl's
// default, never turned off), a connect time-out and a stall time-out of `stall_s` seconds.
struct Request {
    Easy easy;
    ResponseHeaders headers;
    StallWatch watch;
    long stall_s;
    char error[CURL_ERROR_SIZE] = {};
#ifdef _WIN32
    detail::SystemTrustCheck trust;
#endif

    Request(const std::string& url, long stall_s, const TransferOptions& options) : stall_s(stall_s) {
        init_curl_once();
        easy.reset(curl_easy_init());
        if (!easy)
            throw TransferError("Could not create an HTTP request");
        CURL* c = easy.get();
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
        curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(c, CURLOPT_MAXREDIRS, 20L);
        curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
        curl_easy_setopt(c, CURLOPT_USERAGENT, "QLR/2.4");
        curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS,
                         options.connect_timeout_ms > 0 ? options.connect_timeout_ms : stall_s * 1000);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
        curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, stall_s);
        curl_easy_setopt(c, CURLOPT_ERRORBUFFER, error);
#ifdef _WIN32
        // Verify against the system's certificate store rather than a bundle file we do not ship.
        curl_easy_setopt(c, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
        trust.attach(c);
#endif
        curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, on_header);
        curl_easy_setopt(c, CURLOPT_HEADERDATA, &headers);
        watch.options = &options;
        watch.limit = std::chrono::seconds(stall_s);
        curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
        curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, on_transfer_info);
        curl_easy_setopt(c, CURLOPT_XFERINFODATA, &watch);
    }

    // An abort by our callback that was no stall (nor a refused certificate) is a cancel.
    bool cancelled(CURLcode code) const {
        return code == CURLE_ABORTED_BY_CALLBACK && !watch.stalled && untrusted().empty();
    }

    std::string untrusted() const {
#ifdef _WIN32
        return trust.failure();
#else
        return {};
#endif
    }

    std::string message(CURLcode code) const {
        if (!untrusted().empty())
            return untrusted();
        if (watch.stalled)
            return "Operation timed out: no data received for " + std::to_string(stall_s) + " seconds";
        return error[0] ? std::string(error) : std::string(curl_easy_strerror(code));
    }

    long status() const {
        long code = 0;
        curl_easy_getinfo(easy.get(), CURLINFO_RESPONSE_CODE, &code);
        return code;
    }
};

// Receives a body, writes it to a file created on the first block (or at the end for an empty
// body) and reports it per BLOCK_SIZE. Anything thrown inside curl's callback is kept here and
// rethrown after the transfer, since it cannot cross curl.
struct BodySink {
    fs::path path;
    const ProgressCallback* progress = nullptr;
    std::FILE* file = nullptr;
    std::int64_t received = 0;
    std::int64_t limit = -1; // ranged: the range's length; more is a fault
    std::exception_ptr failure;
    StallWatch* watch = nullptr;
    // Checked before the first byte is written; throws to refuse the response.
    std::function<void()> check_response;
    // Turns a write failure into the text of its step.
    std::function<std::string(const std::string&)> write_error_text;
    bool checked = false;

    ~BodySink() {
        if (file)
            std::fclose(file);
    }

    void create() {
        file = detail::open_for_write(path);
        if (!file)
            throw std::system_error(errno, std::generic_category());
    }

    void close() {
        if (file) {
            const bool ok = std::fclose(file) == 0;
            file = nullptr;
            if (!ok)
                throw_write_error(std::system_error(errno, std::generic_category()).code().message());
        }
    }

    [[noreturn]] void throw_write_error(const std::string& system_text) {
        throw TransferError(write_error_text ? write_error_text(system_text) : system_text);
    }

    void take(const char* data, std::size_t length) {
        if (!checked) {
            checked = true;
            if (check_response)
                check_response();
        }
        if (length == 0)
            return;
        if (limit >= 0 && received + static_cast<std::int64_t>(length) > limit)
            throw RangeNotHonoured("the server sent more than the requested range");
        if (!file)
            create();
        if (std::fwrite(data, 1, length, file) != length)
            throw_write_error(std::system_error(errno, std::generic_category()).code().message());
        received += static_cast<std::int64_t>(length);
        for (std::size_t done = 0; done < length; done += BLOCK_SIZE)
            (*progress)(static_cast<std::int64_t>(std::min(BLOCK_SIZE, length - done)));
    }

    static size_t on_data(char* data, size_t size, size_t count, void* user) {
        auto* sink = static_cast<BodySink*>(user);
        try {
            sink->take(data, size * count);
            if (sink->watch)
                sink->watch->data();
            return size * count;
        } catch (...) {
            sink->failure = std::current_exception();
            return CURL_WRITEFUNC_ERROR;
        }
    }
};

void attach(Request& request, BodySink& sink, const TransferOptions& options) {
    CURL* c = request.easy.get();
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, BodySink::on_data);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &sink);
    sink.watch = &request.watch;
    curl_easy_setopt(
        c, CURLOPT_BUFFERSIZE,
        static_cast<long>(std::clamp<std::size_t>(options.io_buffer_size, BLOCK_SIZE, CURL_MAX_READ_SIZE)));
}

// Targets being written by transfers of this process, so that two transfers never share a target
// or its part files. Never destroyed: range threads may still run while the process exits.
struct TargetClaims {
    std::mutex mutex;
    std::set<std::string> paths;
};
TargetClaims& claims() {
    static auto* instance = new TargetClaims;
    return *instance;
}

std::string claim_key(const fs::path& path) {
    std::error_code ec;
    fs::path absolute = fs::absolute(path, ec);
    return detail::from_path((ec ? path : absolute).lexically_normal());
}

class TargetClaim {
public:
    explicit TargetClaim(std::string key) : _key(std::move(key)) {}
    TargetClaim(const TargetClaim&) = delete;
    TargetClaim& operator=(const TargetClaim&) = delete;
    ~TargetClaim() {
        std::lock_guard lock(claims().mutex);
        claims().paths.erase(_key);
    }

private:
    std::string _key;
};

void check_cancelled(const TransferOptions& options) {
    if (options.is_cancelled && options.is_cancelled())
        throw TransferCancelled();
}

DownloadResult stream_download(const std::string& url, const fs::path& target, const std::string& name,
                               const ResponseHeaders& head, const ProgressCallback& progress,
                               const SizeCallback& size_callback, const TransferOptions& options) {
    if (head.has("content-length"))
        size_callback(parse_content_length(head.get("content-length")));

    Request request(url, options.stream_timeout_s, options);
    BodySink sink;
    sink.path = target;
    sink.progress = &progress;
    sink.check_response = [&] {
        const std::string length = request.headers.get("content-length");
        if (request.headers.has("content-length") && length != head.get("content-length"))
            size_callback(parse_content_length(length));
    };
    attach(request, sink, options);

    const CURLcode code = curl_easy_perform(request.easy.get());
    if (sink.failure)
        std::rethrow_exception(sink.failure);
    if (request.cancelled(code))
        throw TransferCancelled();
    if (code != CURLE_OK)
        throw TransferError(request.message(code));
    if (!sink.checked && sink.check_response)
        sink.check_response();
    if (!sink.file)
        sink.create(); // an empty body still makes a (empty) file
    sink.close();

    std::error_code ec;
    const auto on_disk = static_cast<std::int64_t>(fs::file_size(target, ec));
    if (ec)
        throw TransferError(ec.message());
    if (request.headers.has("content-length") && !request.headers.has("content-encoding") &&
        on_disk != parse_content_length(request.headers.get("content-length")))
        throw TransferError("The server sent " + std::to_string(on_disk) + " of " +
                            request.headers.get("content-length") + " bytes");
    return {name, on_disk, false};
}

struct PartFailures {
    std::mutex mutex;
    std::exception_ptr first; // first in time, not lowest part
    bool range_not_honoured = false;
    bool cancelled = false;

    void add(std::exception_ptr e, bool not_honoured, bool was_cancel = false) {
        std::lock_guard lock(mutex);
        if (not_honoured)
            range_not_honoured = true;
        else if (!first)
            first = e;
        cancelled = cancelled || was_cancel;
    }
};

} // namespace

void download_chunk(const std::string& url, std::int64_t first, std::int64_t last, int part_index,
                    const std::string& part_pattern, const ProgressCallback& progress_callback,
                    const TransferOptions& options, std::int64_t file_size) {
    const std::string part = std::to_string(part_index);
    const ProgressCallback no_progress = [](std::int64_t) {};
    const ProgressCallback& progress = progress_callback ? progress_callback : no_progress;

    Request request(url, options.range_timeout_s, options);
    // Each range on its own connection, and a server's range answer as HTTP/1.1 defines it.
    curl_easy_setopt(request.easy.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
    const std::string range = std::to_string(first) + "-" + std::to_string(last);
    std::unique_ptr<curl_slist, SlistDeleter> header_list(
        curl_slist_append(nullptr, ("Range: bytes=" + range).c_str()));
    curl_easy_setopt(request.easy.get(), CURLOPT_HTTPHEADER, header_list.get());

    BodySink sink;
    sink.path = detail::to_path(part_file_name(part_pattern, part_index));
    sink.progress = &progress;
    sink.limit = last - first + 1;
    sink.write_error_text = [&](const std::string& text) {
        return "Disk write error on part " + part + ": " + text;
    };
    sink.check_response = [&] {
        // A 200 carries the whole file and a different Content-Range another slice: either would
        // put the wrong bytes into this part.
        if (request.status() != 206)
            throw RangeNotHonoured("status " + std::to_string(request.status()));
        const std::string content_range = request.headers.get("content-range");
        const std::string expected = "bytes " + range + "/";
        if (content_range.rfind(expected, 0) != 0)
            throw RangeNotHonoured("Content-Range '" + content_range + "'");
        // A different total means the file changed since the HEAD: its parts would not fit.
        const std::string total = content_range.substr(expected.size());
        if (total != "*" && file_size >= 0 && total != std::to_string(file_size))
            throw RangeNotHonoured("Content-Range '" + content_range + "'");
    };
    attach(request, sink, options);

    const CURLcode code = curl_easy_perform(request.easy.get());
    if (sink.failure) {
        try {
            std::rethrow_exception(sink.failure);
        } catch (const RangeNotHonoured& e) {
            throw RangeNotHonoured("Network error on part " + part +
                                   ": the server did not send the range asked for (" + e.what() + ")");
        }
    }
    if (request.cancelled(code))
        throw TransferCancelled();
    if (code != CURLE_OK)
        throw TransferError("Network error on part " + part + ": " + request.message(code));
    if (!sink.checked)
        sink.check_response();
    sink.close();
    if (sink.received != sink.limit)
        throw TransferError("Network error on part " + part + ": the server sent " +
                            std::to_string(sink.received) + " of " + std::to_string(sink.limit) + " bytes");
}

void merge_files(int num_parts, const std::string& part_pattern, const std::string& target_path) {
    try {
        const fs::path target = detail::to_path(target_path);
        // Part 0 becomes the target by a rename, so only the later parts are copied.
        std::error_code ec;
        fs::remove(target, ec);
        fs::rename(detail::to_path(part_file_name(part_pattern, 0)), target);
        std::FILE* out = nullptr;
#ifdef _WIN32
        out = _wfopen(target.c_str(), L"r+b");
#else
        out = std::fopen(target.c_str(), "r+be");
#endif
        if (!out)
            throw std::system_error(errno, std::generic_category());
        struct Closer {
            std::FILE* f;
            ~Closer() {
                if (f)
                    std::fclose(f);
            }
        } closer{out};
        std::setvbuf(out, nullptr, _IONBF, 0);
        for (int i = 1; i < num_parts; ++i) {
            const fs::path part = detail::to_path(part_file_name(part_pattern, i));
            detail::append_file(out, part);
            fs::remove(part);
        }
        closer.f = nullptr;
        if (std::fclose(out) != 0)
            throw std::system_error(errno, std::generic_category());
    } catch (const fs::filesystem_error& e) {
        throw TransferError("Error merging files: " + e.code().message());
    } catch (const std::system_error& e) {
        throw TransferError("Error merging files: " + e.code().message());
    }
}

DownloadResult start_download(const std::string& url, const std::string& download_path, int num_threads,
                              ProgressCallback progress_callback, const std::string& overwrite_action,
                              const std::string& base_filename, SizeCallback size_callback,
                              const TransferOptions& options) {
    if (!progress_callback)
        progress_callback = [](std::int64_t) {};
    if (!size_callback)
        size_callback = [](std::int64_t) {};

    ResponseHeaders head;
    {
        Request request(url, options.head_timeout_s, options);
        curl_easy_setopt(request.easy.get(), CURLOPT_NOBODY, 1L);
        const CURLcode code = curl_easy_perform(request.easy.get());
        if (request.cancelled(code))
            throw TransferCancelled();
        if (code != CURLE_OK)
            throw TransferError(request.message(code));
        head = request.headers;
    }
    check_cancelled(options);

    // Name and target; a target that another transfer here is writing counts as taken.
    const fs::path folder = detail::to_path(download_path);
    std::string name = sanitize_filename(base_filename, url);
    std::unique_ptr<TargetClaim> claim;
    {
        std::lock_guard lock(claims().mutex);
        auto claimed = [&](const std::string& n) {
            return claims().paths.count(claim_key(folder / detail::to_path(n))) != 0;
        };
        auto taken = [&](const std::string& n) {
            std::error_code ec;
            return claimed(n) || fs::exists(folder / detail::to_path(n), ec);
        };
        // Moving off a claimed target never lands on someone else's file either.
        if (overwrite_action == "rename" || claimed(name))
            name = next_free_name(name, taken);
        const std::string key = claim_key(folder / detail::to_path(name));
        claims().paths.insert(key);
        claim = std::make_unique<TargetClaim>(key);
    }
    const fs::path target = folder / detail::to_path(name);
    const std::string target_text = detail::from_path(target);

    const bool ranged = !trim(head.get("content-length")).empty() && head.get("accept-ranges") == "bytes";
    if (ranged) {
        const std::int64_t size = parse_content_length(head.get("content-length"));
        // An empty file has no byte range to ask for, and no part may be empty.
        const int parts = static_cast<int>(std::min<std::int64_t>(std::max(1, num_threads), size));
        if (parts > 0) {
            size_callback(size);
            const std::int64_t length = size / parts;
            const std::string pattern = target_text + ".part";
            PartFailures failures;
            std::atomic<std::int64_t> counted{0};
            const ProgressCallback counting = [&](std::int64_t n) {
                progress_callback(n);
                counted.fetch_add(n, std::memory_order_relaxed);
            };
            std::vector<std::thread> threads;
            threads.reserve(static_cast<std::size_t>(parts));
            // Started threads are joined even when starting a later one fails.
            struct Joiner {
                std::vector<std::thread>& threads;
                ~Joiner() {
                    for (auto& t : threads)
                        if (t.joinable())
                            t.join();
                }
            } joiner{threads};
            for (int i = 0; i < parts; ++i) {
                const std::int64_t first = i * length;
                const std::int64_t last = i == parts - 1 ? size - 1 : first + length - 1;
                // Each range runs on a thread of its own; failures meet in `failures`.
                threads.emplace_back([&, i, first, last] {
                    try {
                        download_chunk(url, first, last, i, pattern, counting, options, size);
                    } catch (const RangeNotHonoured&) {
                        failures.add(std::current_exception(), true);
                    } catch (const TransferCancelled&) {
                        failures.add(std::current_exception(), false, true);
                    } catch (...) {
                        failures.add(std::current_exception(), false);
                    }
                });
            }
            for (auto& t : threads)
                t.join();
            if (failures.cancelled)
                throw TransferCancelled();
            if (failures.first && !failures.range_not_honoured)
                std::rethrow_exception(failures.first);
            if (!failures.range_not_honoured) {
                check_cancelled(options);
                merge_files(parts, pattern, target_text);
                return {name, size, true};
            }
            // The server does not serve ranges as announced: drop the parts and take the body
            // as one stream, so the file is exact either way.
            for (int i = 0; i < parts; ++i) {
                std::error_code ec;
                fs::remove(detail::to_path(part_file_name(pattern, i)), ec);
            }
            if (counted != 0)
                progress_callback(-counted.load()); // the dropped parts' bytes no longer count
            check_cancelled(options);
        }
    }
    return stream_download(url, target, name, head, progress_callback, size_callback, options);
}

} // namespace download_engine
