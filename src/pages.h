/* Large arrays straight from the system, for the registry's bulk operations:
 * private to the library. */
#ifndef TESSARN_PAGES_H
#define TESSARN_PAGES_H

#include <stddef.h>

namespace tessarn_internal {

/* Whether a huge page whose fault took fault_seconds of the thread's CPU
 * time is worth keeping huge pages for the rest of its range, rather than
 * the small pages that would cost 512 faults instead of one. */
bool huge_page_pays(double fault_seconds);

/* Writes "out of memory: <what>" to standard error, after flushing standard
 * output, and ends the process with a non-zero status. */
[[noreturn]] void out_of_memory(const char *what);

/* count zeroed elements of `size` bytes: when the array is large, pages of
 * their own (spare ones, see keep_spare_pages, else a fresh mapping, in huge
 * pages where the system gives them), else from calloc. Ends the process
 * after "out of memory: <what>" when there is no room. */
void *allocate_pages(size_t count, size_t size, const char *what);

/* Whether allocate_pages gives such an array pages of its own, which start
 * on a page. */
bool takes_own_pages(size_t count, size_t size);

/* As allocate_pages, but the elements are unset: the caller writes each
 * before it reads it, and spare pages are taken as they are. */
void *allocate_unset_pages(size_t count, size_t size, const char *what);

/* Two zeroed arrays of count elements of `size` bytes, as allocate_pages
 * would give each, but large ones side by side in one mapping: once both are
 * released while spare pages are kept, their pages make one range, which a
 * later array larger than either can take. Each goes back on its own. */
void allocate_pages_pair(size_t count, size_t size, const char *what, void **first, void **second);

/* Gives back what allocate_pages or allocate_unset_pages(count, size, ...)
 * returned, or one array of allocate_pages_pair (null: nothing). Large arrays' pages go back to the
 * system at once, so that a later array does not find the process's peak raised by an earlier one,
 * unless they are kept as spare pages; so do those of arrays under 2 MiB, except that up to 4 MiB
 * of them in all stay spare for the arrays of a registry built next. */
void release_pages(void *pages, size_t count, size_t size);

/* From now until drop_spare_pages, released large arrays' pages are kept for
 * the arrays allocated after them: pages already touched cost nothing more,
 * while fresh ones cost the kernel a fault and their zeroing, on a virtual
 * machine the largest cost of a load of millions of rows. An allocation that
 * no spare range holds gives every spare back first, so that the process
 * never holds more than it would have without them; a large one takes the
 * largest range's pages, moved, for its start. Safe on any thread. */
void keep_spare_pages(void);

/* From now on, the fresh pages of a large array are faulted in when it is
 * allocated, by up to `threads` threads (at most four; 0: each page is
 * faulted when it is first written, as at first), rather than by the many
 * threads that write it first: past a few threads the kernel's faults cost
 * far more system time than they save. For arrays that are written whole
 * soon after, as a bulk operation's are. Whichever way they are faulted, a
 * huge page that comes dear (see huge_page_pays) leaves the rest of its
 * array, and the arrays allocated after it until the next call, in small
 * pages. */
void fill_fresh_pages_on(unsigned threads);

/* Gives every spare page back to the system, but for up to 4 MiB of ranges
 * under 2 MiB each, and keeps no other from now on. */
void drop_spare_pages(void);

} // namespace tessarn_internal

#endif
