/*
 * Plays the server and the system library for the client under test. openRequest takes the next
 * scripted answer for its object and ties it to a new handle; queryInfo and read then serve
 * status, length and bytes from that handle's own copy. Handles form a tree of root, connection
 * and request, kept in one map under one lock. Tests fill in the answers before a transfer and
 * look at the records once it has ended or is known to wait; the atomic members can be polled
 * while it runs.
 */
#pragma once
// A scripted internet API: answers by object path (openRequest) and records what the client asked
// for, so that the transfer rules can be checked without a network. The client calls it from its
// transfers' call threads, one call at a time per transfer.
#include "http/internet_api.h"

#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace nivo::fakes {

// Tests fill this by position, such as {200, "", -1, 4097} for a generated body of 4097 bytes, so
// the order of the members is part of its use.
struct FakeAnswer {
    std::uint32_t status = 200;
    std::string body;
    // Independent of what is delivered: announcing 18 with the 9 bytes of "only half" plays a
    // connection that breaks off early.
    long contentLength = -1;     // announced length; -1: none announced
    std::uint64_t generated = 0; // a body of this many bytes 'x' instead of `body`
    bool silent = false;         // reading waits until the test sets `speak`, then fails
};

class FakeInternet final : public InternetApi {
public:
    // What the tests set up.
    std::map<std::string, std::vector<FakeAnswer>> answers; // per object, one per request sent
    bool available = true;
    std::uint32_t dialogAnswer = 0;

    // What the client did.
    std::atomic<int> loads{0};
    std::atomic<int> unloads{0};
    std::vector<std::string> openedUrls; // the objects of the requests
    std::vector<std::uint32_t> flags;
    std::vector<std::string> headers;
    std::vector<std::uint32_t> readSizes;
    // The client sets an option on several handles in turn and the last value wins here;
    // optionHandles keeps which kinds of handle were reached. A value that isn't four bytes long
    // is stored as 0.
    std::map<std::uint32_t, std::uint32_t> options;        // option -> last numeric value
    std::map<std::uint32_t, std::set<char>> optionHandles; // option -> set on 'r'oot, 'c'onnection, re'q'uest
    int dialogs = 0;
    std::string verb;
    std::string connectedHost;
    std::uint16_t connectedPort = 0;
    std::string sentHeader;
    std::uint64_t announcedTotal = 0;
    std::string sentBody;
    bool ended = false;
    std::atomic<bool> waiting{false}; // a read waits on a silent answer
    std::atomic<bool> speak{false};   // ends that wait
    int badCloses = 0;                // of a handle not open

    std::size_t openHandles() const
    {
        const std::lock_guard<std::recursive_mutex> lock(lock_);
        return handles_.size();
    }

    bool load() override
    {
        ++loads;
        return available;
    }
    void unload() override { ++unloads; }

    InternetHandle open(const char*, std::uint32_t, const char*) override { return newHandle(""); }

    bool setOption(InternetHandle handle, std::uint32_t option, const void* value,
                   std::uint32_t length) override
    {
        const std::lock_guard<std::recursive_mutex> lock(lock_);
        // at() throws for a handle that isn't open, so an option set on a closed handle can't go
        // unnoticed.
        optionHandles[option].insert(handles_.at(handle).kind);
        std::uint32_t number = 0;
        if (length == sizeof number)
            std::memcpy(&number, value, sizeof number);
        options[option] = number;
        return true;
    }

    bool queryOption(InternetHandle handle, std::uint32_t, void* buffer, std::uint32_t& length) override
    {
        const std::lock_guard<std::recursive_mutex> lock(lock_);
        const std::string& url = handles_.at(handle).key;
        std::strncpy(static_cast<char*>(buffer), url.c_str(), length);
        length = static_cast<std::uint32_t>(url.size());
        return true;
    }

    bool queryInfo(InternetHandle request, std::uint32_t level, void* buffer, std::uint32_t& length) override
    {
        const std::lock_guard<std::recursive_mutex> lock(lock_);
        const Open& open = handles_.at(request);
        if (level == wininet::kQueryStatusCodeNumber) {
            std::memcpy(buffer, &open.answer.status, sizeof open.answer.status);
            return true;
        }
        // A length of -1 falls through to the false at the end, as for a reply without that
        // header.
        if (level == wininet::kQueryContentLengthNumber && open.answer.contentLength >= 0) {
            const auto announced = static_cast<std::uint32_t>(open.answer.contentLength);
            std::memcpy(buffer, &announced, sizeof announced);
            return true;
        }
        (void)length;
        return false;
    }

    bool read(InternetHandle file, void* buffer, std::uint32_t size, std::uint32_t& got) override
    {
        std::unique_lock<std::recursive_mutex> lock(lock_);
        readSizes.push_back(size);
        Open& open = handles_.at(file);
        if (open.answer.silent) { // as a server that says nothing until the time-out
            // The lock is released before waiting. A test can then still count the handles, and
            // other transfers can run, while this call hangs.
            lock.unlock();
            waiting.store(true);
            while (!speak.load())
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            got = 0;
            return false;
        }
        const std::uint64_t length = open.answer.generated ? open.answer.generated : open.answer.body.size();
        // At the end of the body `left` is 0, so the call succeeds with got = 0, the sign that
        // nothing more comes. A body of 13 bytes read in blocks of 1024 gives 13 and then 0.
        const std::uint64_t left = length - open.position;
        got = static_cast<std::uint32_t>(left < size ? left : size);
        if (open.answer.generated)
            std::memset(buffer, 'x', got);
        else
            std::memcpy(buffer, open.answer.body.data() + open.position, got);
        open.position += got;
        return true;
    }

    bool write(InternetHandle, const void* data, std::uint32_t size, std::uint32_t& written) override
    {
        sentBody.append(static_cast<const char*>(data), size);
        written = size;
        return true;
    }

    std::uint32_t errorDialog(void*, InternetHandle, std::uint32_t, std::uint32_t) override
    {
        ++dialogs;
        return dialogAnswer;
    }

    InternetHandle connect(InternetHandle root, const char* host, std::uint16_t port, const char*,
                           const char*, std::uint32_t, void*) override
    {
        connectedHost = host;
        connectedPort = port;
        return newHandle("", root, 'c');
    }

    InternetHandle openRequest(InternetHandle connection, const char* method, const char* object,
                               const char* const*, std::uint32_t how, void*) override
    {
        verb = method;
        openedUrls.push_back(object);
        flags.push_back(how);
        return answerFor(object, connection);
    }

    // Sending a request again takes the next answer for its object.
    bool sendRequest(InternetHandle request, const char* extra, std::uint32_t, const void*,
                     std::uint32_t) override
    {
        const std::lock_guard<std::recursive_mutex> lock(lock_);
        headers.push_back(extra ? extra : "");
        Open& open = handles_.at(request);
        // openRequest has already attached the first answer, so the first sending only counts.
        // With 407 and 200 scripted, the first sending shows the 407 and the second replaces it
        // with the 200 and starts its body from the beginning. With no answer left, sending again
        // fails.
        if (open.sent++ == 0)
            return true;
        auto& next = answers[open.key];
        if (next.empty())
            return false;
        open.answer = next.front();
        open.position = 0;
        next.erase(next.begin());
        return true;
    }

    bool sendRequestEx(InternetHandle, const FormParts& parts, std::uint32_t) override
    {
        // Only the first part arrives here, carrying the header and the announced total. assign()
        // starts the body afresh, and write() appends the rest, so this call has to come before
        // the writes.
        sentHeader = parts.front()->header.str();
        announcedTotal = parts.front()->total;
        sentBody.assign(static_cast<const char*>(parts.front()->bytes), parts.front()->length);
        return true;
    }

    bool endRequest(InternetHandle, std::uint32_t) override
    {
        ended = true;
        return true;
    }

    // As the system does, closing a handle closes the handles opened under it.
    void close(InternetHandle handle) override
    {
        const std::lock_guard<std::recursive_mutex> lock(lock_);
        // A child erased with its parent counts as a bad close if the client closes it afterwards,
        // so requests have to be closed before their connection, and connections before the root.
        if (handles_.erase(handle) == 0)
            ++badCloses;
        // The children are gathered first because erasing inside the loop would invalidate its
        // iterator.
        std::vector<InternetHandle> children;
        for (const auto& [child, open] : handles_) {
            if (open.parent == handle)
                children.push_back(child);
        }
        for (InternetHandle child : children)
            handles_.erase(child);
    }
    std::uint32_t lastError() override { return 0; }
    void* foregroundWindow() override { return nullptr; }

private:
    struct Open {
        std::string key;
        FakeAnswer answer;
        std::uint64_t position = 0;
        InternetHandle parent = nullptr;
        char kind = 'r';
        int sent = 0;
    };

    InternetHandle newHandle(const std::string& key, InternetHandle parent = nullptr, char kind = 'r')
    {
        const std::lock_guard<std::recursive_mutex> lock(lock_);
        // Counting up from 1 keeps a handle from being null, which means failure, and no number is
        // given out twice, so a closed handle can't pass for a newer one.
        auto* handle = reinterpret_cast<InternetHandle>(++serial_);
        handles_[handle] = Open{key, {}, 0, parent, kind, 0};
        return handle;
    }

    // Gives null when the object has no answer or has used them all, which the client sees as a
    // request that could not be opened.
    InternetHandle answerFor(const std::string& key, InternetHandle parent)
    {
        const std::lock_guard<std::recursive_mutex> lock(lock_);
        auto found = answers.find(key);
        if (found == answers.end() || found->second.empty())
            return nullptr;
        InternetHandle handle = newHandle(key, parent, 'q');
        handles_[handle].answer = found->second.front();
        found->second.erase(found->second.begin());
        return handle;
    }

    std::uintptr_t serial_ = 0;
    // Recursive because answerFor calls newHandle while it already holds the lock.
    mutable std::recursive_mutex lock_;
    std::map<InternetHandle, Open> handles_;
};

} // namespace nivo::fakes
