// The line where each station's row starts, kept as the rows where that line
// is not the one after the previous row's: a file of one-line rows costs a
// few bytes in all instead of a number a station, which at millions of
// stations is a sixth of the memory the registry needs.
#pragma once

#include <algorithm>
#include <cstddef>
#include <vector>

class RowLines {
  public:
    void push_back(size_t line)
    {
        if (count_ == 0 || line != last_ + 1)
            jumps_.push_back(Jump{count_, line});
        last_ = line;
        count_++;
    }

    // Appends other's rows, their lines moved on by offset.
    void append(const RowLines &other, size_t offset)
    {
        for (size_t k = 0; k < other.jumps_.size(); k++) {
            const size_t line = other.jumps_[k].line + offset;
            if (k == 0 && count_ > 0 && line == last_ + 1)
                continue; // other's first row follows on this one's last
            jumps_.push_back(Jump{count_ + other.jumps_[k].row, line});
        }
        if (other.count_ > 0)
            last_ = other.last_ + offset;
        count_ += other.count_;
    }

    size_t operator[](size_t row) const
    {
        const auto after =
            std::upper_bound(jumps_.begin(), jumps_.end(), row,
                             [](size_t r, const Jump &jump) { return r < jump.row; });
        const Jump &jump = *(after - 1);
        return jump.line + (row - jump.row);
    }

    size_t size() const { return count_; }
    bool empty() const { return count_ == 0; }
    void reserve(size_t) {} // nothing to reserve: a jump is rare

  private:
    struct Jump {
        size_t row, line; // from this row on, each row starts on the line after the previous
    };
    std::vector<Jump> jumps_;
    size_t count_ = 0, last_ = 0;
};
