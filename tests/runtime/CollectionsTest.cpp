/*
 * Exercises the three runtime containers, queue, array list and hash table, through their C-style
 * functions and a few struct fields. Items are made-up pointers from item(), which contents()
 * turns back into numbers, so a list can be compared with a plain vector. Smart pointers own most
 * of the containers, and the queue test frees its own. The free hooks write into namespace-level
 * vectors that outlive a test, so a test that counts frees calls resetRecords() before it starts.
 * Exact capacities and bucket counts are asserted, so changing a growth rule in the runtime means
 * changing numbers here.
 */
#include "runtime/Collections.h"

#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>
#include <vector>

#include <gtest/gtest.h>

namespace {

// Distinct fake item pointers (never dereferenced).
void* item(uintptr_t n) { return reinterpret_cast<void*>(n * 16); }

// Frees the list at scope end, also when an ASSERT macro returns from the test early.
struct ArrayListDeleter {
    void operator()(wArrayList* list) const { ArrayList_Free(list); }
};
using ArrayListPtr = std::unique_ptr<wArrayList, ArrayListDeleter>;

// Item number i + 1 sits at index i, so listOf(3) reads back through contents() as 1, 2, 3. The
// list starts with room for 32 items, which makes listOf(32) exactly full and listOf(40) grown
// once.
ArrayListPtr listOf(int n) {
    ArrayListPtr list(ArrayList_New(false));
    for (int i = 0; i < n; ++i) ArrayList_Add(list.get(), item(static_cast<uintptr_t>(i + 1)));
    return list;
}

// Undoes the multiplication in item(), so item(9) reads back as 9. A null entry would show up as
// 0, a number the tests do not use for an item.
std::vector<uintptr_t> contents(wArrayList* list) {
    std::vector<uintptr_t> out;
    for (int i = 0; i < ArrayList_Count(list); ++i)
        out.push_back(reinterpret_cast<uintptr_t>(ArrayList_GetItem(list, i)) / 16);
    return out;
}

// HashTable_Free runs the table's keyFree hook on entries still stored, so destroying a
// HashTablePtr can itself add to freedKeys.
struct HashTableDeleter {
    void operator()(wHashTable* table) const { HashTable_Free(table); }
};
using HashTablePtr = std::unique_ptr<wHashTable, HashTableDeleter>;

// Records what the free hooks were called with.
std::vector<void*> freedKeys, freedValues, freedByFunction;
void recordKey(void* key) { freedKeys.push_back(key); }
void recordValue(void* value) { freedValues.push_back(value); }
// Has the signature for HashTable_SetFreeFunction. The context must come back as item(99), the
// pointer registered with the hook. Only the key is recorded, which is enough to count entries.
void recordEntry(void* context, void* key, void*) {
    EXPECT_EQ(context, item(99));
    freedByFunction.push_back(key);
}
// The vectors are shared by the tests in this file, so without this call frees recorded by an
// earlier test would be counted again.
void resetRecords() {
    freedKeys.clear();
    freedValues.clear();
    freedByFunction.clear();
}

} // namespace

// ---------------------------------------------------------------- queue

TEST(RuntimeQueue, FifoOrderPeekNextAndRemove) {
    LIST* q = list_new();
    ASSERT_NE(q, nullptr);
    // An empty queue answers null to both dequeue and peek, which a caller can tell from an item
    // only as long as null itself is not queued.
    EXPECT_EQ(list_dequeue(q), nullptr);
    EXPECT_EQ(list_peek(q), nullptr);
    for (uintptr_t i = 1; i <= 4; ++i) list_enqueue(q, item(i));
    EXPECT_EQ(list_size(q), 4);
    EXPECT_EQ(list_peek(q), item(1));
    // The second argument is the item to look for, not a node or a position. The answer is the
    // item queued right behind it, so null covers both the last item and one that is not there.
    EXPECT_EQ(list_next(q, item(2)), item(3));
    EXPECT_EQ(list_next(q, item(4)), nullptr);  // last
    EXPECT_EQ(list_next(q, item(9)), nullptr);  // absent

    EXPECT_EQ(list_remove(q, item(3)), item(3));  // middle
    EXPECT_EQ(list_remove(q, item(4)), item(4));  // tail
    EXPECT_EQ(list_remove(q, item(4)), nullptr);
    list_enqueue(q, item(5));  // the tail was relinked correctly
    // With 3 and 4 removed the queue holds 1, 2, 5. Had removing the tail left a stale tail link,
    // 5 would hang behind a freed node and not be found after 2.
    EXPECT_EQ(list_next(q, item(2)), item(5));

    EXPECT_EQ(list_dequeue(q), item(1));
    EXPECT_EQ(list_dequeue(q), item(2));
    EXPECT_EQ(list_dequeue(q), item(5));
    EXPECT_EQ(list_dequeue(q), nullptr);
    EXPECT_EQ(list_size(q), 0);
    list_enqueue(q, item(6));
    list_free(q);  // frees the remaining node; the leak checker would see it otherwise
}

// ---------------------------------------------------------------- array list

TEST(RuntimeArrayList, AddGrowsByTheFactorOnce) {
    ArrayListPtr list(ArrayList_New(true));
    EXPECT_EQ(ArrayList_Capacity(list.get()), 32);
    EXPECT_TRUE(ArrayList_IsSynchronized(list.get()));
    EXPECT_FALSE(ArrayList_IsFixedSized(list.get()));
    EXPECT_FALSE(ArrayList_IsReadOnly(list.get()));
    // Add answers the new item count rather than the index, so the first item gives 1 and the
    // 33rd, stored at index 32, gives 33.
    EXPECT_EQ(ArrayList_Add(list.get(), item(1)), 1);
    for (uintptr_t i = 2; i <= 32; ++i) ArrayList_Add(list.get(), item(i));
    EXPECT_EQ(ArrayList_Capacity(list.get()), 32);
    // The array grows when an item no longer fits, not when it becomes full: 32 items leave the
    // capacity at 32, and the 33rd doubles it to 64.
    EXPECT_EQ(ArrayList_Add(list.get(), item(33)), 33);
    EXPECT_EQ(ArrayList_Capacity(list.get()), 64);
    EXPECT_EQ(ArrayList_GetItem(list.get(), 32), item(33));
}

TEST(RuntimeArrayList, InsertAtEveryPositionIncludingTheEnd) {
    struct Case {
        int index;
        bool result;
        std::vector<uintptr_t> expected;
    };
    // Valid indexes run from 0 to the count inclusive, here 0 to 3. Inserting 9 at index 1 moves 2
    // and 3 up by one and gives 1, 9, 2, 3.
    const std::vector<Case> cases = {
        {0, true, {9, 1, 2, 3}},
        {1, true, {1, 9, 2, 3}},
        {3, true, {1, 2, 3, 9}},  // index == count appends
        {4, false, {1, 2, 3}},    // beyond the end: refused, nothing inserted
        {-1, false, {1, 2, 3}},
    };
    // Each case gets a fresh list, because an insert that succeeds would shift the positions for
    // the next one.
    for (const Case& c : cases) {
        ArrayListPtr list = listOf(3);
        EXPECT_EQ(ArrayList_Insert(list.get(), c.index, item(9)), c.result) << c.index;
        EXPECT_EQ(contents(list.get()), c.expected) << c.index;
    }

    // In an empty list index 0 equals the count, so the insert is accepted as an append.
    ArrayListPtr empty = listOf(0);
    EXPECT_TRUE(ArrayList_Insert(empty.get(), 0, item(7)));
    EXPECT_EQ(contents(empty.get()), std::vector<uintptr_t>{7});

    ArrayListPtr full = listOf(32);  // the insert itself must grow the array
    EXPECT_TRUE(ArrayList_Insert(full.get(), 32, item(40)));
    EXPECT_EQ(ArrayList_Capacity(full.get()), 64);
    EXPECT_EQ(ArrayList_GetItem(full.get(), 32), item(40));
}

TEST(RuntimeArrayList, RemoveSetAndGetOutsideTheItems) {
    ArrayListPtr list = listOf(4);
    EXPECT_TRUE(ArrayList_Remove(list.get(), item(9)));  // absent: true, unchanged
    EXPECT_EQ(contents(list.get()), (std::vector<uintptr_t>{1, 2, 3, 4}));
    EXPECT_TRUE(ArrayList_Remove(list.get(), item(2)));
    EXPECT_EQ(contents(list.get()), (std::vector<uintptr_t>{1, 3, 4}));
    EXPECT_TRUE(ArrayList_RemoveAt(list.get(), 2));  // last: nothing behind it moves
    // The list is 1, 3, 4 at this point, so index 2 took the 4. Indexes 5 and -1 lie outside the
    // remaining two items, and they still answer true and change nothing. The result therefore
    // does not tell a caller whether something was removed.
    EXPECT_TRUE(ArrayList_RemoveAt(list.get(), 5));
    EXPECT_TRUE(ArrayList_RemoveAt(list.get(), -1));
    EXPECT_EQ(contents(list.get()), (std::vector<uintptr_t>{1, 3}));

    ArrayList_SetItem(list.get(), 1, item(8));
    // Index 2 equals the count. Insert would append there, but SetItem replaces existing items
    // only and leaves the list at its length.
    ArrayList_SetItem(list.get(), 2, item(9));  // ignored
    EXPECT_EQ(contents(list.get()), (std::vector<uintptr_t>{1, 8}));
    EXPECT_EQ(ArrayList_GetItem(list.get(), 2), nullptr);
    EXPECT_EQ(ArrayList_GetItem(list.get(), -1), nullptr);
    EXPECT_TRUE(ArrayList_Contains(list.get(), item(8)));
    EXPECT_FALSE(ArrayList_Contains(list.get(), item(3)));
}

TEST(RuntimeArrayList, IndexOfRanges) {
    ArrayListPtr list = listOf(5);
    ArrayList_SetItem(list.get(), 4, item(2));  // items: 1 2 3 4 2
    struct Case {
        int start, count;
        int first, last;
    };
    // Item 2 sits at indexes 1 and 4, so the first and last matches differ when the whole list is
    // searched. For LastIndexOf too, start is the low end of the range and not the point to search
    // backwards from. Start 3 with count 100 would reach index 102 and is cut to indexes 3 and 4,
    // so both searches find 4.
    const std::vector<Case> cases = {
        {0, -1, 1, 4},   // negative count: the whole list
        {-3, -1, 1, 4},  // negative start counts as 0
        {2, -1, 4, 4},   // scans indexes 2 to 4
        {2, 2, -1, -1},  // indexes 2 and 3 only
        {0, 0, -1, -1},  // empty range
        {3, 100, 4, 4},  // clipped at the last item
        {5, 3, -1, -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ArrayList_IndexOf(list.get(), item(2), c.start, c.count), c.first) << c.start << "," << c.count;
        EXPECT_EQ(ArrayList_LastIndexOf(list.get(), item(2), c.start, c.count), c.last) << c.start << "," << c.count;
    }
}

TEST(RuntimeArrayList, ShiftRefusesRangesOutsideTheItems) {
    ArrayListPtr list = listOf(3);
    // A shift may not start beyond the count, 4 against 3 here, and may not take away more items
    // than follow its start: from index 2 only one item is left, so -2 is refused. A shift by 0 is
    // accepted and does nothing.
    EXPECT_FALSE(ArrayList_Shift(list.get(), 4, 1));
    EXPECT_FALSE(ArrayList_Shift(list.get(), 2, -2));
    EXPECT_TRUE(ArrayList_Shift(list.get(), 1, 0));
    // A negative shift closes up over items: -2 at index 0 drops 1 and 2 and moves 3 to the front.
    EXPECT_TRUE(ArrayList_Shift(list.get(), 0, -2));
    EXPECT_EQ(contents(list.get()), std::vector<uintptr_t>{3});
    // A gap wider than one growth step still fits.
    EXPECT_TRUE(ArrayList_Shift(list.get(), 0, 100));
    // One item behind a gap of 100 needs 101 places. A single doubling from 32 to 64 would not
    // hold it, and writing item 3 at index 100 would then run past the array.
    EXPECT_GE(ArrayList_Capacity(list.get()), 101);
    EXPECT_EQ(ArrayList_GetItem(list.get(), 100), item(3));
}

TEST(RuntimeArrayList, ClearCallsItemFreeAndKeepsCapacity) {
    resetRecords();
    ArrayListPtr list = listOf(40);
    // The hook is set after filling, so the 40 frees counted below come from Clear alone. It is
    // taken off again before the list is destroyed.
    list->itemFree = recordValue;
    ArrayList_Clear(list.get());
    EXPECT_EQ(freedValues.size(), 40u);
    EXPECT_EQ(ArrayList_Count(list.get()), 0);
    // Forty items had doubled the array from 32 to 64, and Clear keeps that storage for reuse.
    EXPECT_EQ(ArrayList_Capacity(list.get()), 64);
    list->itemFree = nullptr;
}

// ---------------------------------------------------------------- hash table

TEST(RuntimeHashTable, AddGetRemoveWithTheDefaultPointerKeys) {
    HashTablePtr table(HashTable_New(false));
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->bucketCount, 64);
    // Null is refused as a key and as a value, with -1 where a successful add answers 0. This lets
    // GetItemValue use null to mean an absent key.
    EXPECT_EQ(HashTable_Add(table.get(), nullptr, item(1)), -1);
    EXPECT_EQ(HashTable_Add(table.get(), item(1), nullptr), -1);
    for (uintptr_t i = 1; i <= 10; ++i) EXPECT_EQ(HashTable_Add(table.get(), item(i), item(100 + i)), 0);
    EXPECT_EQ(HashTable_Count(table.get()), 10);
    EXPECT_EQ(HashTable_GetItemValue(table.get(), item(3)), item(103));
    ASSERT_NE(HashTable_Get(table.get(), item(3)), nullptr);
    EXPECT_EQ(HashTable_Get(table.get(), item(3))->key, item(3));
    EXPECT_EQ(HashTable_GetItemValue(table.get(), item(11)), nullptr);
    EXPECT_TRUE(HashTable_ContainsKey(table.get(), item(4)));
    EXPECT_TRUE(HashTable_Contains(table.get(), item(4)));
    EXPECT_TRUE(HashTable_ContainsValue(table.get(), item(104)));
    // Keys are 1 to 10 and values 101 to 110, so item(4) is in the table as a key but not as a
    // value. Keeping the two ranges apart shows a search that looks at the wrong field.
    EXPECT_FALSE(HashTable_ContainsValue(table.get(), item(4)));

    EXPECT_TRUE(HashTable_SetItemValue(table.get(), item(4), item(204)));
    // Setting a value does not insert: key 44 is absent, so the call answers false.
    EXPECT_FALSE(HashTable_SetItemValue(table.get(), item(44), item(204)));
    EXPECT_EQ(HashTable_GetItemValue(table.get(), item(4)), item(204));

    EXPECT_TRUE(HashTable_Remove(table.get(), item(4)));
    EXPECT_FALSE(HashTable_Remove(table.get(), item(4)));
    EXPECT_FALSE(HashTable_ContainsKey(table.get(), item(4)));
    EXPECT_EQ(HashTable_Count(table.get()), 9);
}

TEST(RuntimeHashTable, ReAddingAKeyFreesOnlyWhatIsReplaced) {
    resetRecords();
    HashTablePtr table(HashTable_New(false));
    // Compares the text instead of the pointers. Comparison and hash must be replaced together and
    // before the first add, because equal texts at different addresses have to land in the same
    // bucket to be found.
    table->keyCompare = [](void* a, void* b) { return std::strcmp(static_cast<char*>(a), static_cast<char*>(b)); };
    table->hashFunction = HashTable_StringHashFunction;
    table->keyFree = recordKey;
    table->valueFree = recordValue;
    char keyA[] = "surface", keyB[] = "surface";

    ASSERT_EQ(HashTable_Add(table.get(), keyA, item(1)), 0);
    // Both pointers are the ones already stored. Running the hooks here would free memory that the
    // table still refers to.
    EXPECT_EQ(HashTable_Add(table.get(), keyA, item(1)), 0);  // same key, same value
    EXPECT_TRUE(freedKeys.empty());
    EXPECT_TRUE(freedValues.empty());

    EXPECT_EQ(HashTable_Add(table.get(), keyB, item(2)), 0);  // equal key, new pointer and value
    EXPECT_EQ(freedKeys, std::vector<void*>{keyA});
    EXPECT_EQ(freedValues, std::vector<void*>{item(1)});
    EXPECT_EQ(HashTable_Count(table.get()), 1);
    // The old key pointer went to keyFree, so the table must now hold keyB. Keeping keyA would
    // leave it with a freed key. Looking up by keyA still works because the texts are equal.
    EXPECT_EQ(HashTable_Get(table.get(), keyA)->key, keyB);

    // Removal frees the stored pair, keyB and item(2), not the pointer used for the lookup. With
    // the earlier replacement that makes two of each.
    EXPECT_TRUE(HashTable_Remove(table.get(), keyA));
    EXPECT_EQ(freedKeys.size(), 2u);
    EXPECT_EQ(freedValues.size(), 2u);
    table->keyFree = nullptr;
    table->valueFree = nullptr;
}

TEST(RuntimeHashTable, GrowsPastTheUpperThresholdAndClearShrinksToFive) {
    resetRecords();
    HashTablePtr table(HashTable_New(false));
    // 960 entries in 64 buckets are exactly 15 per bucket, which does not yet trigger growth. The
    // next entry exceeds 15, and the table is rehashed to 331 buckets, the ideal count for 961
    // entries at ratio 3.
    for (uintptr_t i = 1; i <= 960; ++i) HashTable_Add(table.get(), item(i), item(i));
    EXPECT_EQ(table->bucketCount, 64);
    HashTable_Add(table.get(), item(961), item(961));
    EXPECT_EQ(table->bucketCount, 331);
    for (uintptr_t i = 1; i <= 961; ++i) ASSERT_EQ(HashTable_GetItemValue(table.get(), item(i)), item(i)) << i;

    void** keys = nullptr;
    ASSERT_EQ(HashTable_GetKeys(table.get(), &keys), 961);
    // The count alone would not show a key listed twice and another left out. 961 distinct
    // pointers do.
    std::set<void*> unique(keys, keys + 961);
    EXPECT_EQ(unique.size(), 961u);
    // GetKeys hands over an allocated array, and the caller releases it with free().
    std::free(keys);

    HashTable_SetFreeFunction(table.get(), item(99), recordEntry);
    table->keyFree = recordKey;
    HashTable_Clear(table.get());
    // Clear calls both the free function and keyFree for an entry, so the two hooks must not
    // release the same memory.
    EXPECT_EQ(freedByFunction.size(), 961u);
    EXPECT_EQ(freedKeys.size(), 961u);
    EXPECT_EQ(table->bucketCount, 5);
    EXPECT_EQ(HashTable_Count(table.get()), 0);
    EXPECT_EQ(HashTable_GetKeys(table.get(), &keys), 0);
    // An empty table overwrites the caller's pointer with null. Until this call, keys still held
    // the address released above.
    EXPECT_EQ(keys, nullptr);

    resetRecords();
    HashTable_Add(table.get(), item(1), item(1));
    table.reset();  // Free calls keyFree, not freeFunction
    EXPECT_EQ(freedKeys.size(), 1u);
    EXPECT_TRUE(freedByFunction.empty());
}

TEST(RuntimeHashTable, IdealBucketCountsAreNearPrimes) {
    // The entry count is divided by the ratio, and the result is a prime not below the whole part
    // of the quotient, with 5 as the minimum. So 17 / 3 gives 5 and stays at 5, 18 / 3 gives 6 and
    // goes to 7, and 100 / 3 gives 33 and goes to 37.
    const std::vector<std::pair<int64_t, int64_t>> cases = {
        {0, 5}, {17, 5}, {18, 7}, {100, 37}, {961, 331}, {2000, 673},
    };
    for (const auto& c : cases) EXPECT_EQ(HashTable_IdealBucketCount(c.first, 3.0f), c.second) << c.first;
    EXPECT_EQ(HashTable_IdealBucketCount(100, 0.5f), 101);  // a ratio below 1 cannot divide by zero
}

TEST(RuntimeHashTable, PositiveLowerThresholdShrinksOnRemove) {
    HashTablePtr table(HashTable_New(false));
    // The arguments are the ideal, lower and upper ratio. 64 entries in 64 buckets make exactly 1,
    // which is not below the lower limit, so the table keeps its size until one entry is removed.
    // The ideal count is then 63 / 3 = 21, raised to the prime 23.
    HashTable_SetIdealRatio(table.get(), 3.0f, 1.0f, 15.0f);
    for (uintptr_t i = 1; i <= 64; ++i) HashTable_Add(table.get(), item(i), item(i));
    EXPECT_EQ(table->bucketCount, 64);
    HashTable_Remove(table.get(), item(1));  // 63 / 64 < 1: rehash to the ideal 23
    EXPECT_EQ(table->bucketCount, 23);
    for (uintptr_t i = 2; i <= 64; ++i) ASSERT_TRUE(HashTable_ContainsKey(table.get(), item(i))) << i;
}

TEST(RuntimeHashTable, StringHash) {
    char empty[] = "";
    char a[] = "a";
    EXPECT_EQ(HashTable_StringHashFunction(empty), 5381u);
    // A character multiplies the running hash by 33 and is then added, starting from 5381. For "a"
    // that is 177573 + 97 = 177670.
    EXPECT_EQ(HashTable_StringHashFunction(a), 5381u * 33 + 'a');
}
