// stream.h - the buffered byte stream under every handler.
//
// One type serves named files, standard input and output, and temporary
// files.  Bytes pass unaltered.  Beyond the usual read/write/seek it keeps
// two promises that let handlers work on pipes:
//  - a stream that cannot be repositioned still keeps the first bytes it
//    read (at least PROBE_KEEP of them) in its buffer, so a handler may
//    seek back into them (auto detection reads a probe, then rewinds);
//  - a forward seek on such a stream reads and discards the bytes.
// A read error is never taken for the end of the data: it ends the run
// through fail(), naming the stream ("Error reading input file '%s': %s").
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <span>
#include <string>
#include <vector>

class bstream {
  public:
    static constexpr size_t BUFSIZE = 64 * 1024;
    static constexpr size_t PROBE_KEEP = 512;

    bstream() = default;
    ~bstream();
    bstream(const bstream&) = delete;
    bstream& operator=(const bstream&) = delete;

    // Opening.  Each returns false with errno set on failure.  A directory
    // is refused when it is opened for reading (EISDIR), not at the first
    // read.
    bool open_read(const char* path);
    bool open_write(const char* path); // create or truncate
    bool open_temp();                  // unnamed file for update, gone when closed
    void attach_stdin();               // named "-" in messages
    void attach_stdout();
    // Writes to a descriptor opened for writing, which the stream then owns
    // (close() closes it); `name` names the output in messages.
    void adopt_output(int fd, const char* name);
    // Uses an open descriptor that stays open after close(); `name` is the
    // input's name in a read error message.
    void attach(int fd, const char* name = "-");
    // Reads from a copy of the given bytes (tests and fuzz harnesses).
    bool open_memory(std::span<const unsigned char> bytes);
    bool open_memory(const void* data, size_t len) {
        return open_memory({static_cast<const unsigned char*>(data), len});
    }

    // Where open_temp() makes its files: $TMPDIR, or /tmp.
    static const char* temp_directory();

    bool is_open() const { return kind_ != kind::closed; }
    // The descriptor, or -1 (closed, or reading from memory).
    int fd() const { return kind_ == kind::descriptor ? fd_ : -1; }

    // True for a stream that can really be repositioned (a regular file).
    bool seekable() const { return seekable_; }

    // Reading.  getc() returns the byte (0..255) or EOF and then sets the
    // end-of-file state; read() returns the bytes read, short at the end.
    int getc() {
        if (rpos_ < rend_) return buf_[rpos_++];
        return getc_slow();
    }
    size_t read(void* dst, size_t n);
    // Copies the next n bytes (at most PROBE_KEEP) without consuming them,
    // on any kind of stream; returns how many there are (fewer only at the
    // end of the data).
    size_t peek(void* dst, size_t n);
    // Reads n bytes at a file offset of a seekable stream without moving
    // its position or using its buffer (pending output is written first);
    // returns the bytes read, short at the end or on an error.
    size_t read_at(void* dst, size_t n, int64_t offset);

    // In-place access for bulk transfers, which saves a copy.  buffered()
    // is the unread part of the read buffer (possibly empty; it stays valid
    // until the next call on the stream), and consume(n) takes n of those
    // bytes as read.  write_room(n) gives room for n bytes (n <= BUFSIZE)
    // at the end of the write buffer, writing the buffer out first when it
    // is too full; it gives null when the stream cannot take them (in error,
    // or not writable: write() then says why), and commit(k) adds the k
    // bytes put there.
    std::span<const unsigned char> buffered() const { return {buf_.get() + rpos_, rend_ - rpos_}; }
    void consume(size_t n) { rpos_ += n; }
    unsigned char* write_room(size_t n);
    void commit(size_t n) { wlen_ += n; }

    // Writing.  Failures set the error state (and return fewer bytes), and
    // the system's reason is passed to note_write_error() for fail_write().
    size_t write(const void* src, size_t n);
    int putc(int c) {
        if (mode_ == mode::writing && wlen_ < BUFSIZE) {
            buf_[wlen_++] = static_cast<unsigned char>(c);
            return c & 0xFF;
        }
        return putc_slow(c);
    }
    int printf(const char* fmt, ...) __attribute__((format(printf, 2, 3)));

    // Positioning, as fseek/ftell: 0 on success, -1 on failure.  A
    // successful seek clears the end-of-file state.
    int seek(int64_t offset, int whence);
    int64_t tell() const;

    bool eof() const { return eof_; }
    bool error() const { return err_; }
    void clear_eof() { eof_ = false; }

    // Writes out buffered bytes; false on a write error.
    bool flush();
    // Flushes and closes; false if anything failed.  Standard input and
    // output are flushed but their descriptors stay open.
    bool close();

  private:
    enum class mode { idle, reading, writing };
    // What the stream reads and writes: nothing, a descriptor, or a copy
    // of bytes in memory.
    enum class kind { closed, descriptor, memory };
    // Whose name a read error gives: the input's (a named file or standard
    // input), the output's, or none (a temporary file).
    enum class role { input, output, scratch };

    int getc_slow();
    int putc_slow(int c);
    bool fill();
    bool to_writing();
    void drop_read_buffer();
    void init_after_open(int fd, bool owned);
    [[noreturn]] void fail_read(int err) const;

    kind kind_ = kind::closed;
    role role_ = role::scratch;
    std::string name_; // for messages
    int fd_ = -1;
    bool owned_ = false; // the descriptor is closed by close()
    bool seekable_ = false;
    bool eof_ = false;
    bool err_ = false;
    mode mode_ = mode::idle;
    std::unique_ptr<unsigned char[]> buf_; // BUFSIZE bytes, from the first open on
    size_t rpos_ = 0;                      // next byte to read in buf_
    size_t rend_ = 0;                      // end of valid read data in buf_
    size_t wlen_ = 0;                      // bytes waiting to be written
    int64_t bufpos_ = 0;                   // file offset of buf_[0]
    // Memory source (open_memory): the bytes and the read offset.
    std::vector<unsigned char> mem_;
    size_t memoff_ = 0;
};
