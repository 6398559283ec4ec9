// Dynamic array: growth steps, element callbacks, removal, clone and
// allocation failures.
#include "runtime/vector.h"

#include <cstring>
#include <string>
#include <vector>

#include "support/test_host.h"

namespace nlex {
namespace {

using test::HostTest;

// An element that owns a heap copy of its name.
struct Named {
    // Travels with the byte copy alone: namedCopy checks it but never assigns it.
    int id;
    // Owned by the element once namedCopy has run. In the temporary that addNamed builds it points
    // into a std::string instead, so namedFree must not be given that one.
    char *pName;
};

// The callbacks get only elements and the heap, no context of their own, so they count in one
// global that SetUp resets for each test.
struct CallbackLog {
    int copies = 0;
    int frees = 0;
    int failCopyAt = -1;  // the copy call (0-based) that answers 0; -1 never
};
CallbackLog gLog;

// On an injected failure the target's pName still holds the source's pointer from the byte copy.
// Freeing that element would release the source's name, so after an answer of 0 the vector must
// not call namedFree on it.
int namedCopy(const void *pSrc, Heap *pHeap, void *pDst) {
    const auto *pFrom = static_cast<const Named *>(pSrc);
    auto *pTo = static_cast<Named *>(pDst);
    EXPECT_EQ(pTo->id, pFrom->id);  // the byte copy is already there
    // The old count is the index of this call: with failCopyAt 2 the third call fails and copies
    // ends at 3. The count starts at 0, so -1 never matches.
    if (gLog.copies++ == gLog.failCopyAt) return 0;
    size_t size = std::strlen(pFrom->pName) + 1;
    pTo->pName = static_cast<char *>(heap_Malloc(pHeap, size));
    if (pTo->pName == nullptr) return 0;
    std::memcpy(pTo->pName, pFrom->pName, size);
    return 1;
}

// Releases the name only; the struct itself lies inside the vector's block.
void namedFree(void *pElem, Heap *pHeap) {
    ++gLog.frees;
    heap_Free(pHeap, static_cast<Named *>(pElem)->pName);
}

class VectorTest : public HostTest {
protected:
    void SetUp() override {
        gLog = CallbackLog{};
        ASSERT_EQ(heap_Open(host.memory(), host.user(), &heap), kOk);
    }
    void TearDown() override {
        // The vector goes before the heap because its elements are freed through that heap. A test
        // that destroys vec itself has to set it back to null.
        if (vec != nullptr) { EXPECT_EQ(vector_Destroy(vec), 1); }
        if (heap != nullptr) { EXPECT_EQ(heap_Close(heap), kOk); }
        HostTest::TearDown();
    }

    void makeNamed(uint16_t step) { ASSERT_EQ(vector_Create(heap, sizeof(Named), namedCopy, namedFree, step, &vec), 1); }
    // The name passed in dies when this returns, so the helper suits only vectors whose copy
    // callback duplicates it, as namedCopy does.
    int addNamed(Vector *pVector, int id) {
        std::string name = "n" + std::to_string(id);
        Named e{id, name.data()};
        return vector_Add(pVector, &e);
    }
    // Returns copies of the names, so a result stays valid when the vector is changed or destroyed
    // afterwards.
    static std::vector<std::string> namesOf(const Vector *pVector) {
        std::vector<std::string> out;
        for (size_t i = 0; i < vector_Size(pVector); ++i) out.emplace_back(vector_At<Named>(pVector, i)->pName);
        return out;
    }

    Heap *heap = nullptr;
    Vector *vec = nullptr;
};

TEST_F(VectorTest, CreateArguments) {
    struct Case {
        size_t elemSize;
        VectorCopyFn pfCopy;
        VectorFreeFn pfFree;
        uint16_t step;
        int answer;
    };
    // The callbacks come as a pair or not at all, and an element size or a step of zero is
    // refused.
    const Case cases[] = {
        {8, nullptr, nullptr, 1, 1},  {sizeof(Named), namedCopy, namedFree, 4, 1},
        {8, namedCopy, nullptr, 1, 0}, {8, nullptr, namedFree, 1, 0},
        {0, nullptr, nullptr, 1, 0},  {8, nullptr, nullptr, 0, 0},
    };
    for (const Case &c : cases) {
        // Starts as a non-null dummy, so the null check below proves that a refused create writes
        // the output.
        Vector *v = reinterpret_cast<Vector *>(8);
        EXPECT_EQ(vector_Create(heap, c.elemSize, c.pfCopy, c.pfFree, c.step, &v), c.answer);
        if (c.answer == 1) {
            EXPECT_EQ(vector_Size(v), 0u);
            EXPECT_EQ(vector_Destroy(v), 1);
        } else {
            EXPECT_EQ(v, nullptr);
        }
    }
    EXPECT_EQ(vector_Create(heap, 8, nullptr, nullptr, 1, nullptr), 0);
    Vector *v = nullptr;
    // The first host request from here on fails, which is the one for the vector's own record.
    host.failNth(1);
    EXPECT_EQ(vector_Create(heap, 8, nullptr, nullptr, 1, &v), 0);
    EXPECT_EQ(v, nullptr);
    EXPECT_EQ(vector_Create(nullptr, 8, nullptr, nullptr, 1, &v), 0);
}

TEST_F(VectorTest, GrowsInMultiplesOfTheStep) {
    ASSERT_EQ(vector_Create(heap, sizeof(int), nullptr, nullptr, 4, &vec), 1);
    host.resetCounts();  // no data block before the first element
    std::vector<long> requestsAfter;
    for (int i = 0; i < 12; ++i) {
        ASSERT_EQ(vector_Add(vec, &i), 1);
        requestsAfter.push_back(host.requests());
    }
    // The 1st element makes capacity 4, the 5th 8, the 9th 12.
    EXPECT_EQ(requestsAfter, (std::vector<long>{1, 1, 1, 1, 2, 2, 2, 2, 3, 3, 3, 3}));
    for (int i = 0; i < 12; ++i) EXPECT_EQ(*vector_At<int>(vec, i), i);

    // Capacity never shrinks: after clear and removal, refilling allocates nothing.
    EXPECT_EQ(vector_RemoveAt(vec, 3), 1);
    // Twelve elements filled the capacity of 12 exactly, so the refill below has no spare room to
    // hide a shrink.
    EXPECT_EQ(vector_Clear(vec), 1);
    host.resetCounts();
    for (int i = 0; i < 12; ++i) ASSERT_EQ(vector_Add(vec, &i), 1);
    EXPECT_EQ(host.requests(), 0);
}

// Appending one of the vector's own elements while the block has to grow:
// the source must be read from the grown block, not from the one just given
// back.
TEST_F(VectorTest, AddingItsOwnElementWhileGrowing) {
    // With step 1 the capacity equals the size, so the block is full before every add.
    makeNamed(1);
    ASSERT_EQ(addNamed(vec, 7), 1);
    for (int round = 0; round < 4; ++round) {
        // Fetched anew each round, because the growth in the previous round may have moved the
        // block.
        void *pLast = nullptr;
        ASSERT_EQ(vector_Top(vec, &pLast), 1);
        ASSERT_EQ(vector_Add(vec, pLast), 1);  // every add grows with step 1
    }
    EXPECT_EQ(namesOf(vec), (std::vector<std::string>{"n7", "n7", "n7", "n7", "n7"}));
}

TEST_F(VectorTest, AFailedGrowthLeavesTheArrayAsItWas) {
    ASSERT_EQ(vector_Create(heap, sizeof(int), nullptr, nullptr, 4, &vec), 1);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(vector_Add(vec, &i), 1);
    // Four elements fill the first step, so the fifth add cannot avoid a request.
    host.failNth(1);
    int five = 5;
    EXPECT_EQ(vector_Add(vec, &five), 0);
    void *pSlot = nullptr;
    // Armed again, since the failed add used up the first injected failure.
    host.failNth(1);
    EXPECT_EQ(vector_AddSlot(vec, &pSlot), 0);
    EXPECT_EQ(vector_Size(vec), 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(*vector_At<int>(vec, i), i);
    // With no failure pending the same call succeeds, and the slot it hands out is the new last
    // element, which is why Top must give the same address.
    ASSERT_EQ(vector_AddSlot(vec, &pSlot), 1);
    void *pTop = nullptr;
    ASSERT_EQ(vector_Top(vec, &pTop), 1);
    EXPECT_EQ(pTop, pSlot);
}

TEST_F(VectorTest, AFailingCopyTakesTheAddBack) {
    makeNamed(1);
    ASSERT_EQ(addNamed(vec, 1), 1);
    // Picks the next copy call: one add has made copies 1, so the call with index 1 fails.
    gLog.failCopyAt = gLog.copies;
    EXPECT_EQ(addNamed(vec, 2), 0);
    EXPECT_EQ(vector_Size(vec), 1u);
    EXPECT_EQ(gLog.frees, 0);  // the failed element owns nothing to free
    EXPECT_EQ(namesOf(vec), (std::vector<std::string>{"n1"}));
}

TEST_F(VectorTest, RemovalFreesTheElementAndClosesTheGap) {
    // Six elements with step 4 give capacity 8, so allocated but unused slots lie behind the count
    // for the checks below.
    makeNamed(4);
    for (int i = 0; i < 6; ++i) ASSERT_EQ(addNamed(vec, i), 1);

    EXPECT_EQ(vector_RemoveAt(vec, vector_Size(vec)), 0);  // one past the end
    EXPECT_EQ(gLog.frees, 0);
    EXPECT_EQ(vector_RemoveAt(vec, 1), 1);
    EXPECT_EQ(gLog.frees, 1);
    EXPECT_EQ(namesOf(vec), (std::vector<std::string>{"n0", "n2", "n3", "n4", "n5"}));

    // After the removal index 2 holds n3 and the count is 5. Three slots further is index 5, the
    // first spare one; three slots back is index -1, outside the block.
    void *p2 = nullptr;
    ASSERT_EQ(vector_GetAt(vec, 2, &p2), 1);
    // Computed on integers, because pointer arithmetic beyond the block would be undefined. A
    // negative delta wraps in the unsigned sum and still lands on the lower address.
    auto at = [p2](long delta) { return reinterpret_cast<void *>(reinterpret_cast<uintptr_t>(p2) + delta); };
    const long size = sizeof(Named);
    EXPECT_EQ(vector_Remove(vec, at(1)), 0);          // inside an element
    EXPECT_EQ(vector_Remove(vec, at(3 * size)), 0);   // a spare slot past the count
    EXPECT_EQ(vector_Remove(vec, at(-3 * size)), 0);  // before the block
    int unrelated = 0;
    EXPECT_EQ(vector_Remove(vec, &unrelated), 0);
    EXPECT_EQ(gLog.frees, 1);
    EXPECT_EQ(vector_Remove(vec, p2), 1);
    EXPECT_EQ(namesOf(vec), (std::vector<std::string>{"n0", "n2", "n4", "n5"}));

    // Takes n5, the third element freed after n1 and n3.
    EXPECT_EQ(vector_Pop(vec), 1);
    EXPECT_EQ(gLog.frees, 3);
    void *pTop = nullptr;
    ASSERT_EQ(vector_Top(vec, &pTop), 1);
    EXPECT_STREQ(static_cast<Named *>(pTop)->pName, "n4");

    // Frees the three that remain, n0, n2 and n4, which brings the count from 3 to 6.
    EXPECT_EQ(vector_Clear(vec), 1);
    EXPECT_EQ(gLog.frees, 6);
    // On an empty vector removal and lookup answer 0, and no free callback runs.
    EXPECT_EQ(vector_Pop(vec), 0);
    EXPECT_EQ(vector_Top(vec, &pTop), 0);
    EXPECT_EQ(vector_GetAt(vec, 0, &pTop), 0);
    EXPECT_EQ(gLog.frees, 6);
}

TEST_F(VectorTest, DestroyFreesEveryElement) {
    makeNamed(5);
    // Taken while the vector exists but holds no data block, so the record is the one block to
    // subtract. Destroy must return the record, the data block and seven names to get back to this
    // count.
    const long baseline = host.outstanding() - 1;  // without the record
    for (int i = 0; i < 7; ++i) ASSERT_EQ(addNamed(vec, i), 1);
    EXPECT_EQ(vector_Destroy(vec), 1);
    // Keeps TearDown from destroying the vector a second time.
    vec = nullptr;
    EXPECT_EQ(gLog.frees, 7);
    EXPECT_EQ(host.outstanding(), baseline);
}

TEST_F(VectorTest, NullVectorAndOutputs) {
    void *p = nullptr;
    int x = 0;
    EXPECT_EQ(vector_Destroy(nullptr), 0);
    EXPECT_EQ(vector_AddSlot(nullptr, &p), 0);
    EXPECT_EQ(vector_Add(nullptr, &x), 0);
    EXPECT_EQ(vector_RemoveAt(nullptr, 0), 0);
    EXPECT_EQ(vector_Remove(nullptr, &x), 0);
    EXPECT_EQ(vector_Pop(nullptr), 0);
    EXPECT_EQ(vector_Top(nullptr, &p), 0);
    EXPECT_EQ(vector_GetAt(nullptr, 0, &p), 0);
    EXPECT_EQ(vector_Size(nullptr), 0u);
    EXPECT_EQ(vector_Clear(nullptr), 0);
    EXPECT_EQ(vector_Clone(nullptr, reinterpret_cast<Vector **>(&p)), 0);
    EXPECT_EQ(vector_At<int>(nullptr, 0), nullptr);

    // One real element is present, so the final size of 1 shows that the refused AddSlot and Add
    // calls did not change the count.
    ASSERT_EQ(vector_Create(heap, sizeof(int), nullptr, nullptr, 1, &vec), 1);
    ASSERT_EQ(vector_Add(vec, &x), 1);
    EXPECT_EQ(vector_AddSlot(vec, nullptr), 0);
    EXPECT_EQ(vector_Add(vec, nullptr), 0);
    EXPECT_EQ(vector_Top(vec, nullptr), 0);
    EXPECT_EQ(vector_GetAt(vec, 0, nullptr), 0);
    EXPECT_EQ(vector_Clone(vec, nullptr), 0);
    EXPECT_EQ(vector_Size(vec), 1u);
}

TEST_F(VectorTest, CloneIsADeepCopyWithTheSameCapacity) {
    makeNamed(8);
    for (int i = 0; i < 3; ++i) ASSERT_EQ(addNamed(vec, i), 1);
    Vector *copy = nullptr;
    ASSERT_EQ(vector_Clone(vec, &copy), 1);
    EXPECT_EQ(namesOf(copy), namesOf(vec));
    // Equal text at different addresses shows that the clone ran the copy callback instead of
    // sharing the names.
    EXPECT_NE(vector_At<Named>(copy, 0)->pName, vector_At<Named>(vec, 0)->pName);
    // Same capacity: five more fit without an allocation other than their names.
    host.resetCounts();
    for (int i = 3; i < 8; ++i) ASSERT_EQ(addNamed(copy, i), 1);
    EXPECT_EQ(host.requests(), 5);
    // The copy goes first; the original's names must still be readable afterwards.
    EXPECT_EQ(vector_Destroy(copy), 1);
    EXPECT_EQ(namesOf(vec), (std::vector<std::string>{"n0", "n1", "n2"}));
}

TEST_F(VectorTest, CloneOfAVectorThatNeverHeldAnElementFails) {
    makeNamed(4);
    // No element was added, so there is no data block to size the copy from. The clone has to fail
    // without passing a request for zero bytes to the host, and must replace this dummy pointer
    // with null.
    Vector *copy = reinterpret_cast<Vector *>(8);
    host.resetCounts();
    EXPECT_EQ(vector_Clone(vec, &copy), 0);
    EXPECT_EQ(copy, nullptr);
    EXPECT_FALSE(host.sawZeroRequest());
}

TEST_F(VectorTest, AFailingCopyInCloneFreesWhatWasCopied) {
    makeNamed(4);
    for (int i = 0; i < 4; ++i) ASSERT_EQ(addNamed(vec, i), 1);
    const long baseline = host.outstanding();
    // Copy call k fails after k successful ones: for k = 0 nothing is freed, for k = 3 three names
    // are. The outstanding count also covers the clone's record and block.
    for (int k = 0; k < 4; ++k) {
        // Resets the count as well, so that failCopyAt counts from the clone's first copy and not
        // from the four adds.
        gLog = CallbackLog{};
        gLog.failCopyAt = k;
        Vector *copy = reinterpret_cast<Vector *>(8);
        EXPECT_EQ(vector_Clone(vec, &copy), 0);
        EXPECT_EQ(copy, nullptr);
        EXPECT_EQ(gLog.frees, k);  // exactly the elements copied before the failure
        EXPECT_EQ(host.outstanding(), baseline);
    }
    gLog = CallbackLog{};
    EXPECT_EQ(namesOf(vec), (std::vector<std::string>{"n0", "n1", "n2", "n3"}));
}

TEST_F(VectorTest, EveryAllocationFailureIsCleanAndLeavesNothing) {
    // Answers 1 only if create, five adds and clone all succeed. It destroys whatever exists on
    // either path, so the outstanding count must match the baseline after every run.
    auto scenario = [this]() -> int {
        Vector *v = nullptr;
        Vector *copy = nullptr;
        int ok = vector_Create(heap, sizeof(Named), namedCopy, namedFree, 2, &v);
        for (int i = 0; i < 5 && ok != 0; ++i) {
            // A failed add must leave the size unchanged, whether the growth or the name
            // allocation failed.
            size_t before = vector_Size(v);
            ok = addNamed(v, i);
            if (ok == 0) { EXPECT_EQ(vector_Size(v), before); }
        }
        if (ok != 0) ok = vector_Clone(v, &copy);
        if (ok != 0) { EXPECT_EQ(namesOf(copy), namesOf(v)); }
        if (copy != nullptr) vector_Destroy(copy);
        if (v != nullptr) vector_Destroy(v);
        return ok;
    };
    const long baseline = host.outstanding();
    int ok = 0;
    // Fails request 1, then 2, and so on until k exceeds the number the scenario makes and it
    // succeeds. With step 2 the record, three growths and five names are nine requests, so from k
    // = 10 the failure falls in the clone. The limit of 100 ends the loop if success never comes.
    for (long k = 1; k < 100 && ok == 0; ++k) {
        SCOPED_TRACE("allocation " + std::to_string(k) + " fails");
        host.failNth(k);
        ok = scenario();
        EXPECT_EQ(host.outstanding(), baseline);
    }
    EXPECT_EQ(ok, 1);
}

}  // namespace
}  // namespace nlex
