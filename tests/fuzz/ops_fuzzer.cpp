// libFuzzer target: turns input bytes into operations on the public API of
// the tree, the name table and the registry, and checks the invariants of
// both structures after every operation. Any fault aborts.
#include "bst.h"
#include "hashtable.h"
#include "rain.h"
#include "table_check.h"
#include "tree_check.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

namespace {

// The abort is what makes libFuzzer record the input as a crash, so a broken check must end here
// and not return.
[[noreturn]] void fault(const std::string &what)
{
    fprintf(stderr, "broken: %s\n", what.c_str());
    abort();
}

void require(bool condition, const char *what)
{
    if (!condition)
        fault(what);
}

// Reads forward only. Past the end, byte() keeps giving 0, so an operation begun on the last byte
// still gets all its arguments and needs no check of its own.
struct Input {
    const uint8_t *data;
    size_t size, pos = 0;

    uint8_t byte() { return pos < size ? data[pos++] : 0; }
    bool done() const { return pos >= size; }

    // The first byte picks the kind. Below 64 it indexes the special values, so 13 gives entry 3,
    // INFINITY. From 64 to 223 it gives quarters from -20 to 19.75, so 150 gives 1.5. From 224 up,
    // the next eight bytes become the double itself.
    double amount()
    {
        static const double special[] = {0.0,   -0.0,   NAN,     INFINITY, -INFINITY,
                                         1e308, -1e308, DBL_MIN, 150.13,   149.3};
        const uint8_t kind = byte();
        if (kind < 64)
            return special[kind % (sizeof special / sizeof *special)];
        if (kind < 224)
            return (kind - 144) / 4.0; // many equal amounts
        // Any bit pattern can come out, NaNs with odd payloads included, which is why stored
        // amounts are compared with memcmp further down.
        double raw = 0;
        for (size_t i = 0; i < sizeof raw; i++)
            reinterpret_cast<uint8_t *>(&raw)[i] = byte();
        return raw;
    }

    // Any bytes up to the first NUL; 255 asks for a long name.
    std::string name()
    {
        const uint8_t length = byte();
        // The fill byte is 1 to 255 and so never NUL: 254 gives 255, and 255 wraps to 1. A NUL
        // would make the long name empty to the C functions.
        if (length == 255)
            return std::string(70000, static_cast<char>(1 + byte() % 255));
        std::string text;
        // At most 23 bytes. All of them are consumed even if an early one is NUL, so where the
        // next read starts depends only on the length byte.
        for (int i = 0; i < length % 24; i++)
            text += static_cast<char>(byte());
        // Cutting at the first NUL keeps the std::string equal to what the C functions see through
        // c_str(); the expected reports are built from the former.
        return text.substr(0, strlen(text.c_str()));
    }
};

// Runs body with standard output and error going to memory.
template <typename Body> std::pair<std::string, std::string> captured(Body body)
{
    // Checks belong after the call, not inside body: while stderr is the memory stream, the
    // message of a fault would go there and be lost in the abort.
    char *out = nullptr, *err = nullptr;
    size_t out_size = 0, err_size = 0;
    FILE *saved_out = stdout, *saved_err = stderr;
    stdout = open_memstream(&out, &out_size);
    stderr = open_memstream(&err, &err_size);
    body();
    // Closing flushes the streams and settles the buffers and sizes, so both must be closed before
    // the strings are made from them.
    fclose(stdout);
    fclose(stderr);
    stdout = saved_out;
    stderr = saved_err;
    std::pair<std::string, std::string> result{std::string(out, out_size),
                                               std::string(err, err_size)};
    free(out);
    free(err);
    return result;
}

std::string g(double number)
{
    char digits[64];
    snprintf(digits, sizeof digits, "%g", number);
    return digits;
}

std::string neighbour_line(const bst_node *node)
{
    return std::string("    ") + node->item.name + ": amount of rain " + g(node->item.amount) +
           "\n";
}

// Needs a non-null node. A node detached from its tree is its own root, so the models below then
// see a sequence of one.
const bst_node *root_of(const bst_node *node)
{
    while (node->parent)
        node = node->parent;
    return node;
}

// The report computed from the tree's in-order sequence (child links only).
std::string expected_report(const std::string &name, const bst_node *station, double range)
{
    // Starts from the station and not from the registry, because table_operation can store a node
    // of the own tree under a name.
    const std::vector<const bst_node *> order = in_order_nodes(root_of(station));
    const auto at =
        static_cast<size_t>(std::find(order.begin(), order.end(), station) - order.begin());
    const double amount = station->item.amount;
    std::string out = name + ": amount of rain " + g(amount) + "\n";
    out += "Similar stations (range: " + g(range) + ")\n";
    // Walks outwards from the station and stops at the first neighbour out of range. With amount 5
    // and range 0.5, 4.75 and 4.5 are listed and 4.25 ends the walk. A NaN difference, as between
    // two equal infinities, compares false and ends it too.
    for (size_t i = at; i > 0 && range >= amount - order[i - 1]->item.amount; i--)
        out += neighbour_line(order[i - 1]);
    for (size_t i = at + 1; i < order.size() && range >= order[i]->item.amount - amount; i++)
        out += neighbour_line(order[i]);
    return out;
}

// The k nearest computed from the tree's in-order sequence: each side as far
// as its first NaN distance, the two merged by distance, the lower one first
// at equal distance.
std::vector<const bst_node *> expected_nearest(const bst_node *station, size_t k)
{
    const std::vector<const bst_node *> order = in_order_nodes(root_of(station));
    const auto at =
        static_cast<size_t>(std::find(order.begin(), order.end(), station) - order.begin());
    const double amount = station->item.amount;
    std::vector<const bst_node *> lower, upper, nearest;
    for (size_t i = at; i > 0 && !std::isnan(amount - order[i - 1]->item.amount); i--)
        lower.push_back(order[i - 1]);
    for (size_t i = at + 1; i < order.size() && !std::isnan(order[i]->item.amount - amount); i++)
        upper.push_back(order[i]);
    // For a station at 10 with 9 and 7 below, 11 and 12 above, and k = 3, the result is 9 (1
    // against 1, the lower wins), 11 (3 against 1), 12 (3 against 2). An exhausted side is tested
    // before its element is read.
    for (size_t l = 0, u = 0; nearest.size() < k && (l < lower.size() || u < upper.size());) {
        const bool down =
            l < lower.size() &&
            (u == upper.size() || amount - lower[l]->item.amount <= upper[u]->item.amount - amount);
        nearest.push_back(down ? lower[l++] : upper[u++]);
    }
    return nearest;
}

// State handed through the visitor's void pointer; visited is both the index of the next expected
// node and the count checked at the end.
struct NearestVisit {
    const bst_node *station;
    std::vector<const bst_node *> expected;
    size_t visited;
};

void check_nearest_station(const near_station *listed, void *context)
{
    auto &v = *static_cast<NearestVisit *>(context);
    // Must come before the indexing below, since a listing longer than the model would read past
    // its end.
    require(v.visited < v.expected.size(), "more nearest stations than the model");
    const bst_node *want = v.expected[v.visited++];
    const double difference = want->item.amount - v.station->item.amount;
    // The amount is a stored value and must match bit for bit, which lets a NaN match itself and
    // tells 0.0 from -0.0. The difference is computed, so any NaN matches any other.
    require(listed->name == want->item.name &&
                std::memcmp(&listed->amount, &want->item.amount, sizeof(double)) == 0 &&
                (listed->difference == difference ||
                 (std::isnan(listed->difference) && std::isnan(difference))),
            "a nearest station differs from the model");
}

// visitNearestStations for k stations against the model.
void check_nearest(const std::string &name, const bst_node *station, size_t k)
{
    NearestVisit v{station, expected_nearest(station, k), 0};
    double amount = 0;
    require(visitNearestStations(name.c_str(), k, &amount, check_nearest_station, &v) == 1,
            "a registered name has no nearest stations");
    // The visitor catches a listing that is too long; only this count catches one that stops
    // early.
    require(v.visited == v.expected.size(), "fewer nearest stations than the model");
    require(std::memcmp(&amount, &station->item.amount, sizeof amount) == 0,
            "the nearest stations' query amount");
}

// Caps registered and own separately, as both trees are checked in full after each step.
const size_t max_nodes = 256;

struct World {
    // A deque, because emplace_back leaves the existing strings where they are. A vector would
    // move them when it grows, and short texts held inside the string objects would change
    // address.
    std::deque<std::string> names; // the registry refers to these texts
    std::vector<const bst_node *> registered, own;
    // Keeps nodes that bst_delete has taken out of own, since the table may still hold them as
    // values and they still have to be freed.
    std::vector<const bst_node *> allocated; // the nodes of own_root, which bst_insert made
    bst_node *own_root = nullptr;

    // The table and the registry outlive a World, so each input has to begin by resetting them.
    World()
    {
        initStation();
        bst_init(&own_root);
    }

    // initStation gives back the registry's nodes; the tree module never
    // releases its own, so the harness frees those of own_root, once nothing
    // refers to them any more, and leak checking stays on for everything else.
    ~World()
    {
        clear_table();
        initStation();
        for (const bst_node *node : allocated)
            free(const_cast<bst_node *>(node));
    }

    std::vector<const bst_node *> every_node() const
    {
        std::vector<const bst_node *> all = registered;
        all.insert(all.end(), own.begin(), own.end());
        return all;
    }
};

void register_station(World &w, Input &in)
{
    // Returns without consuming anything, so the bytes that would have been the name and amount
    // are read as operations.
    if (w.registered.size() >= max_nodes)
        return;
    const std::string &name = w.names.emplace_back(in.name());
    addStation(name.c_str(), in.amount());
    w.registered.push_back(ht_search(name.c_str()));
    // Compares addresses, not texts. When a name is registered twice, the second text is another
    // element of names, so this passes only if the lookup gives the new node.
    require(w.registered.back() && w.registered.back()->item.name == name.c_str(),
            "a registered station is not found by its name");
}

// A report for a name, and its k nearest stations for k from the op's spare bits.
void report(Input &in, size_t k)
{
    const std::string name = in.name();
    const double range = in.amount();
    const auto [out, err] = captured([&] { nearStations(name.c_str(), range); });
    const bst_node *station = ht_search(name.c_str());
    if (!station) {
        require(out.empty() && err == "No such station: " + name + "\n", "unknown-name report");
        // The null context is enough because the visitor must not be called for an unknown name.
        require(visitNearestStations(name.c_str(), k, nullptr, check_nearest_station, nullptr) == 0,
                "an unknown name has nearest stations");
        return;
    }
    check_nearest(name, station, k);
    require(err.empty(), "a report wrote to standard error");
    if (out != expected_report(name, station, range))
        fault("report for '" + name + "':\n" + out + "expected:\n" +
              expected_report(name, station, range));
}

// With no node to store, operation 0 falls through to the last branch, which only reads.
void table_operation(World &w, Input &in, uint8_t op)
{
    const std::string name = in.name();
    const std::vector<const bst_node *> all = w.every_node();
    if (op == 0 && !all.empty()) {
        auto *value = const_cast<bst_node *>(all[in.byte() % all.size()]);
        // The value may come from either tree, and its item.name need not match this key. The key
        // itself is a local that ends with this function, so the table must hold its own copy.
        ht_insert(name.c_str(), value);
        require(ht_search(name.c_str()) == value, "a value just stored is not found");
    } else if (op == 1) {
        ht_delete(name.c_str());
        require(!ht_search(name.c_str()) && !ht_contains_key(name.c_str()),
                "a removed key is still found");
    } else {
        // Null can stand for absence here because no null value is ever stored by this harness.
        require((ht_search(name.c_str()) != nullptr) == (ht_contains_key(name.c_str()) == 1),
                "search and membership disagree");
    }
}

void check_enumeration()
{
    const char **keys = ht_keys();
    ht_pair *entries = ht_entries();
    size_t i = 0;
    // Walks the buckets in order and each chain from its head. Keys are compared as pointers: the
    // arrays refer to the records' own texts, so freeing the arrays leaves the keys alone.
    for (const ht_entry *head : table)
        for (const ht_entry *record = head; record; record = record->next, i++)
            require(keys[i] == record->key && entries[i].key == record->key &&
                        entries[i].value == record->value,
                    "enumeration out of bucket order");
    require(i == static_cast<size_t>(ht_size()), "enumeration size");
    free(keys);
    free(entries);
}

void own_tree_operation(World &w, Input &in, uint8_t op)
{
    // The amount is read before the branch is chosen, so it is consumed even by the walk check,
    // which has no use for it.
    const bst_item key{"key", in.amount()};
    if (op == 0 && w.own.size() < max_nodes) {
        w.own.push_back(bst_insert(&w.own_root, key));
        w.allocated.push_back(w.own.back());
    } else if (op == 1) {
        // Looked up before the deletion, as afterwards it can no longer be found. The deletion
        // must unlink this very node, not move another's item into it, because own tracks nodes by
        // address.
        const bst_node *doomed = search_node(&w.own_root, key);
        bst_delete(&w.own_root, key);
        if (doomed) {
            w.own.erase(std::find(w.own.begin(), w.own.end(), doomed));
            require(!doomed->parent && !doomed->left && !doomed->right, "not detached");
        }
    } else if (op == 2 && !w.own.empty()) {
        // Any node may serve as the start. Held at 2 in the sequence 1, 2, 3, the walk up must
        // give 3 and then null, the walk down 1 and then null.
        auto *held = const_cast<bst_node *>(w.own[in.byte() % w.own.size()]);
        const std::vector<const bst_node *> order = in_order_nodes(w.own_root);
        const auto at = std::find(order.begin(), order.end(), held);
        require(predecessor_node(held) == (at == order.begin() ? nullptr : *(at - 1)),
                "predecessor disagrees with the in-order sequence");
        require(successor_node(held) == (at + 1 == order.end() ? nullptr : *(at + 1)),
                "successor disagrees with the in-order sequence");
        bst_walk up, down;
        bst_walk_start(&up, held, 0);
        for (auto next = at + 1; next != order.end(); ++next)
            require(bst_walk_next(&up) == *next, "walk up disagrees with the in-order sequence");
        require(!bst_walk_next(&up), "walk up goes past the largest");
        bst_walk_start(&down, held, 1);
        for (auto next = at; next != order.begin(); --next)
            require(bst_walk_next(&down) == *(next - 1),
                    "walk down disagrees with the in-order sequence");
        require(!bst_walk_next(&down), "walk down goes past the smallest");
    } else {
        // Also reached by operation 0 when own is full and by operation 2 when it is empty.
        bst_node *found = search_node(&w.own_root, key);
        bst_item results[5];
        // Captured only to keep anything these calls print out of the fuzzer's output; the text is
        // dropped.
        captured([&] {
            results[0] = bst_search(&w.own_root, key);
            results[1] = bst_minimum(&w.own_root);
            results[2] = bst_maximum(&w.own_root);
            results[3] = bst_predecessor(&w.own_root, key);
            results[4] = bst_successor(&w.own_root, key);
        });
        // A search that finds nothing is expected to give an item whose name is null.
        require(found ? results[0].name == found->item.name : !results[0].name, "search");
        const bst_node *p = found ? predecessor_node(found) : nullptr;
        require(p ? results[3].name == p->item.name : !results[3].name, "item predecessor");
    }
}

void check_everything(const World &w)
{
    if (std::string problem = check_table(); !problem.empty())
        fault("table: " + problem);
    if (std::string problem = check_tree(w.own_root, w.own); !problem.empty())
        fault("own tree: " + problem);
    // The registry's root is reached from one of its nodes, so with none registered there is
    // nothing to start from.
    if (!w.registered.empty())
        if (std::string problem = check_tree(root_of(w.registered[0]), w.registered);
            !problem.empty())
            fault("registry tree: " + problem);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    Input in{data, size};
    World w;
    // The step limit bounds the time one input can take. The end of input is tested only between
    // operations.
    for (int steps = 0; !in.done() && steps < 512; steps++) {
        // The low three bits choose the operation and the upper five are its argument. 42 is 5 * 8
        // + 2: a report with the 5 nearest stations.
        const uint8_t op = in.byte();
        switch (op % 8) {
        case 0:
        case 1:
            register_station(w, in);
            break;
        case 2:
            report(in, op >> 3);
            break;
        case 3:
            table_operation(w, in, (op >> 3) % 3);
            break;
        case 4:
        case 5:
            own_tree_operation(w, in, (op >> 3) % 4);
            break;
        case 6:
            check_enumeration();
            break;
        default: {
            // The registry's nodes are gone after this call, so registered must be emptied before
            // the check below follows its pointers. The own tree stays as it is.
            initStation();
            w.registered.clear();
        }
        }
        check_everything(w);
    }
    return 0;
}
