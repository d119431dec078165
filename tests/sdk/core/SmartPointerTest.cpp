// Ownership rules of SmartPointer, observed through classes that count their
// constructions and destructions.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "smartpointer"

namespace {

// Payload that makes ownership visible: `alive` rises in the constructor and falls in the
// destructor, while `destroyed` logs destructor bodies in the order they run. Both are static and
// so outlive a test, which is why the fixture resets them.
struct Counted
{
    static int alive;
    static std::vector<std::string> destroyed;
    explicit Counted(int v = 0) : value(v) { ++alive; }
    // Virtual, so that deleting a DerivedCounted through a Counted pointer runs the derived body
    // first and this one after it.
    virtual ~Counted()
    {
        --alive;
        destroyed.push_back("base");
    }
    int value;
};
int Counted::alive = 0;
std::vector<std::string> Counted::destroyed;

struct DerivedCounted : Counted
{
    explicit DerivedCounted(int v) : Counted(v) {}
    ~DerivedCounted() override { destroyed.push_back("derived"); }
};

class SmartPointerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        Counted::alive = 0;
        Counted::destroyed.clear();
    }
    // Runs after the test body has returned, so pointers declared at the top level of a test are
    // already gone when the balance is checked.
    void TearDown() override { EXPECT_EQ(Counted::alive, 0) << "an object outlived its last pointer"; }
};

TEST_F(SmartPointerTest, EmptyPointerOwnsItsOwnCountAndNoObject)
{
    SmartPointer<Counted> empty;
    EXPECT_FALSE(empty);
    EXPECT_EQ(empty.Get(), nullptr);
    EXPECT_EQ(empty.UseCount(), 1);
    SmartPointer<Counted> copy(empty);
    // The copy joins the count of the empty pointer although there is no object to share, so 1
    // becomes 2.
    EXPECT_EQ(empty.UseCount(), 2);
    EXPECT_TRUE(Counted::destroyed.empty());
}

TEST_F(SmartPointerTest, CopiesShareOneCountAndTheLastOneDeletes)
{
    {
        SmartPointer<Counted> a(new Counted(7));
        EXPECT_EQ(a.UseCount(), 1);
        {
            SmartPointer<Counted> b(a);
            SmartPointer<Counted> c;
            // `c` begins with a count of its own and gives it up here to join the one of `a` and
            // `b`, which makes three owners.
            c = b;
            EXPECT_EQ(a.UseCount(), 3);
            EXPECT_EQ(c.Get(), a.Get());
            EXPECT_EQ(c->value, 7);
            EXPECT_EQ((*b).value, 7);
        }
        EXPECT_EQ(a.UseCount(), 1);
        EXPECT_EQ(Counted::alive, 1);
    }
    EXPECT_EQ(Counted::alive, 0);
}

TEST_F(SmartPointerTest, SelfAssignmentKeepsCountAndObject)
{
    SmartPointer<Counted> a(new Counted(3));
    SmartPointer<Counted> b(a);
    SmartPointer<Counted>& alias = a;
    a = alias;
    // With `b` as second owner, a release without a matching acquire would show as 1 and an
    // acquire without a release as 3.
    EXPECT_EQ(a.UseCount(), 2);
    a = b; // a copy of itself
    EXPECT_EQ(a.UseCount(), 2);
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(a->value, 3);
}

TEST_F(SmartPointerTest, AssigningOverTheLastCopyDeletesItsObjectAndSharesTheSource)
{
    SmartPointer<Counted> target(new Counted(1));
    SmartPointer<Counted> source(new Counted(2));
    SmartPointer<Counted> sourceCopy(source);
    // `target` is the only owner of Counted(1), so the assignment deletes it: `alive` goes from 2
    // to 1 and one entry is logged. Counted(2) then has three owners.
    target = source;
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(Counted::destroyed.size(), 1u);
    EXPECT_EQ(target->value, 2);
    EXPECT_EQ(target.UseCount(), 3);
    EXPECT_EQ(source.UseCount(), 3);

    // Dropping by assigning an empty pointer gives a fresh count block.
    target = SmartPointer<Counted>();
    EXPECT_FALSE(target);
    EXPECT_EQ(target.UseCount(), 1);
    EXPECT_EQ(source.UseCount(), 2);
}

TEST_F(SmartPointerTest, DerivedToBaseSharesTheObjectAndDestroysThroughTheVirtualDestructor)
{
    SmartPointer<Counted> base;
    {
        SmartPointer<DerivedCounted> derived(new DerivedCounted(9));
        base = derived;
        SmartPointer<Counted> converted(derived);
        EXPECT_EQ(derived.UseCount(), 3);
        EXPECT_EQ(base.Get(), static_cast<Counted*>(derived.Get()));
        EXPECT_EQ(converted->value, 9);
    }
    EXPECT_EQ(Counted::alive, 1);
    EXPECT_EQ(base.UseCount(), 1);
    base = SmartPointer<Counted>();
    // The order proves that the derived body ran, and ran first; a lone "base" would mean the
    // object was deleted as a plain Counted.
    EXPECT_EQ(Counted::destroyed, (std::vector<std::string>{"derived", "base"}));
}

} // namespace
