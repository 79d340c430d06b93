/* The ranks of a batch's amounts when each is the double nearest a whole
 * number of units of 10^-places (a tenth of a millimetre, say) and the units
 * span a modest range, however many amounts are distinct: a table indexed by
 * the units gives each amount's rank. Private to the registry; included by
 * rain_bulk_order.h alone. */
#ifndef TESSARN_RAIN_BULK_GRID_H
#define TESSARN_RAIN_BULK_GRID_H

#include "rain_bulk_rows.h"

#include <float.h>

namespace {

/* The finest unit tried, 10^-most_grid_places, and the widest span of units
 * whose table (4 bytes a unit) is built: 8 MiB. */
constexpr int most_grid_places = 4;
constexpr size_t most_grid_units = size_t{1} << 21;
constexpr double grid_scales[most_grid_places + 1] = {1, 10, 100, 1000, 10000};

/* Amounts beyond this many units are not on the grid: their units are exact
 * integers in a double, and far from the cast's limits. */
constexpr double grid_limit = 4503599627370496.0; /* 2^52 */

/* The units of amount at scale, rounded half away from zero: a function of
 * the amount alone, the same on every thread. */
int64_t grid_units(double amount, double scale)
{
    const double units = amount * scale;
    return static_cast<int64_t>(units < 0 ? units - 0.5 : units + 0.5);
}

/* Whether amount is the quotient of its units by scale. The quotient rises
 * with the units, so amounts that pass have units in the same order, and two
 * amounts that differ differ in units: the units sort them exactly. Only where
 * doubles are evaluated as doubles, so that every thread rounds alike. */
bool on_grid(double amount, double scale)
{
    return fabs(amount) * scale < grid_limit &&
           static_cast<double>(grid_units(amount, scale)) / scale == amount;
}

/* A batch's grid: the places, the smallest amount's units and the span. */
struct amount_grid {
    int places;
    double scale;
    int64_t lowest;
    size_t span;
    uint32_t *rank_of_unit; /* the rank of each unit's amount among the batch's */
    size_t distinct;
};

/* What a block's rows need: the fewest places on which they all lie (-1 if
 * none up to most_grid_places), and their smallest and largest amounts. */
struct block_grid {
    int places;
    double lowest, highest;
};

block_grid find_block_grid(const double *amounts, size_t first, size_t last)
{
    block_grid grid{0, HUGE_VAL, -HUGE_VAL};
    for (size_t i = first; i < last; i++) {
        while (!on_grid(amounts[i], grid_scales[grid.places]))
            if (++grid.places > most_grid_places)
                return block_grid{-1, 0, 0};
        grid.lowest = amounts[i] < grid.lowest ? amounts[i] : grid.lowest;
        grid.highest = amounts[i] > grid.highest ? amounts[i] : grid.highest;
    }
    return grid;
}

/* The places every block needs and the span of the batch's units, with what
 * each block needs in blocks; false when a block lies on no grid or the span
 * is wider than most_span units (grid.span then says how wide it is). */
bool find_grid(const batch &rows, amount_grid &grid, block_grid *blocks, size_t most_span)
{
    for_blocks(rows.count, rows.threads, [&](size_t first, size_t last, unsigned block) {
        blocks[block] = find_block_grid(rows.amounts, first, last);
    });
    block_grid all = blocks[0];
    bool on = true;
    for (unsigned block = 0; block < rows.threads; block++) {
        on = on && blocks[block].places >= 0;
        all.places = std::max(all.places, blocks[block].places);
        all.lowest = std::min(all.lowest, blocks[block].lowest);
        all.highest = std::max(all.highest, blocks[block].highest);
    }
    if (!on)
        return false;
    grid.places = all.places;
    grid.scale = grid_scales[all.places];
    if (!(fabs(all.lowest) * grid.scale < grid_limit &&
          fabs(all.highest) * grid.scale < grid_limit))
        return false;
    grid.lowest = grid_units(all.lowest, grid.scale);
    const int64_t span = grid_units(all.highest, grid.scale) - grid.lowest + 1;
    grid.span = static_cast<size_t>(span);
    return span > 0 && static_cast<uint64_t>(span) <= most_span;
}

/* A bitmap of the span's units for each block, one after the other. */
struct unit_marks {
    uint64_t *bits;
    size_t words; /* a block's */
    unsigned blocks;
};

/* Marks each block's units in a bitmap of its own; false when a row is not
 * on the batch's grid. A block that needed fewer places than the batch is
 * checked again: its amounts need not lie on the finer grid. */
bool mark_units(const batch &rows, const amount_grid &grid, const block_grid *blocks,
                const unit_marks &marks)
{
    bool *off_grid = allocate<bool>(rows.threads, "registration order");
    for_blocks(rows.count, rows.threads, [&](size_t first, size_t last, unsigned block) {
        uint64_t *mine = marks.bits + static_cast<size_t>(block) * marks.words;
        const bool check = blocks[block].places != grid.places;
        for (size_t i = first; i < last; i++) {
            if (check && !on_grid(rows.amounts[i], grid.scale)) {
                off_grid[block] = true;
                return;
            }
            /* Within the span: the units rise with the amounts. */
            const auto unit =
                static_cast<size_t>(grid_units(rows.amounts[i], grid.scale) - grid.lowest);
            mine[unit / 64] |= uint64_t{1} << (unit % 64);
        }
    });
    bool on = true;
    for (unsigned block = 0; block < rows.threads; block++)
        on = on && !off_grid[block];
    free(off_grid);
    return on;
}

/* Ranks the marked units: each unit's rank is the number of marked units
 * below it in any block. The first block's bitmap becomes their union. */
void rank_units(amount_grid &grid, const unit_marks &marks)
{
    uint64_t *const all = marks.bits;
    for (unsigned block = 1; block < marks.blocks; block++)
        for (size_t word = 0; word < marks.words; word++)
            all[word] |= all[static_cast<size_t>(block) * marks.words + word];
    size_t rank = 0;
    for (size_t word = 0; word < marks.words; word++) {
        const uint64_t marked = all[word];
        for (size_t bit = 0; bit < 64 && word * 64 + bit < grid.span; bit++) {
            grid.rank_of_unit[word * 64 + bit] = static_cast<uint32_t>(rank);
            rank += marked >> bit & 1;
        }
    }
    grid.distinct = rank;
}

/* The most a grid taken may hold: units in its span (at most
 * most_grid_units), and distinct amounts. */
struct grid_bounds {
    size_t span, distinct;
};

/* The batch's grid and ranks; false when its amounts lie on none, or when
 * the grid exceeds a bound. release_grid gives back what a found grid
 * holds. */
bool rank_on_grid(const batch &rows, amount_grid &grid, grid_bounds most)
{
    if (FLT_EVAL_METHOD != 0)
        return false;
    block_grid *blocks = allocate<block_grid>(rows.threads, "registration order");
    if (!find_grid(rows, grid, blocks, most.span)) {
        free(blocks);
        return false;
    }
    const size_t words = (grid.span + 63) / 64;
    const unit_marks marks{
        allocate<uint64_t>(static_cast<size_t>(rows.threads) * words, "registration order"), words,
        rows.threads};
    bool found = mark_units(rows, grid, blocks, marks);
    free(blocks);
    if (found) {
        grid.rank_of_unit = allocate_unset<uint32_t>(grid.span, "registration order");
        rank_units(grid, marks);
        found = grid.distinct <= most.distinct;
        if (!found)
            free(grid.rank_of_unit);
    }
    free(marks.bits);
    return found;
}

void release_grid(const amount_grid &grid)
{
    free(grid.rank_of_unit);
}

size_t grid_rank(const amount_grid &grid, double amount)
{
    return grid.rank_of_unit[grid_units(amount, grid.scale) - grid.lowest];
}

} // namespace

#endif
