// The directory search's name order against the rule written plainly: names that share long
// prefixes, end one inside another, and differ only in case or in bytes past ASCII, where a
// sort on folded names could go wrong; and a folder of long names that takes many reads.
#include "DirectorySearch.h"
#include "Files.h"
#include "TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <string>
#include <vector>

using namespace testsupport;

namespace {

// The order by its definition: ASCII letters folded to lower case, compared as unsigned bytes;
// names equal so are ordered by their own bytes.
std::vector<std::string> SortedByTheRule(std::vector<std::string> names)
{
    const auto fold = [](std::string s) {
        for (char &c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c - 'A' + 'a');
        return s;
    };
    std::sort(names.begin(), names.end(), [&](const std::string &a, const std::string &b) {
        const std::string fa = fold(a), fb = fold(b);
        return fa != fb ? fa < fb : a < b;
    });
    return names;
}

void ExpectListedInOrder(const std::vector<std::string> &names,
                         const std::vector<std::string> &others = {"not-a-script.txt"})
{
    for (const std::string &name : names)
        WriteFile(name, "");
    for (const std::string &name : others)
        WriteFile(name, "");
    const std::vector<std::string> listed = rt::ListMatching(".", "*.cgi");
    // Whole lists of thousands of names are not printed: the first place where they part is.
    const std::vector<std::string> expected = SortedByTheRule(names);
    ASSERT_EQ(listed.size(), expected.size());
    const auto parted = std::mismatch(listed.begin(), listed.end(), expected.begin());
    EXPECT_TRUE(parted.first == listed.end())
        << "at " << parted.first - listed.begin() << ": listed \"" << *parted.first
        << "\", expected \"" << *parted.second << "\"";
}

// A name of length bytes drawn from alphabet.
std::string RandomName(std::mt19937 &random, const std::string &alphabet, std::size_t length)
{
    std::string name;
    for (std::size_t i = 0; i < length; ++i)
        name += alphabet[random() % alphabet.size()];
    return name;
}

TEST(ListOrder, NamesThatTieOnLongPrefixes)
{
    const TempFolder folder;
    const std::string p24 = "scripts-of-the-year-2024";
    ExpectListedInOrder({
        p24 + "b.cgi",
        p24 + "B.cgi",
        p24 + "a.cgi",
        p24 + "A.CGI", // case only, behind a long tie
        p24 + ".cgi",
        p24 + "_.cgi",
        p24 + "\xe9.cgi",
        p24 + "\x80.cgi", // bytes past ASCII
        "scripts-of-the-year.cgi",
        "Scripts-Of-The-Year.cgi", // one name the start of another
        p24 + p24 + "x.cgi",
        p24 + p24 + "X.cgi",
        p24 + p24 + ".cgi", // a tie twice as long
        p24.substr(0, 16) + "x.cgi",
        p24.substr(0, 8) + "X.cgi", // ends at 8 and 16 bytes
        "a.cgi",
        "A.cgi",
        "b.CGI",
        "_.cgi",
        "[.cgi", // '_' and '[' lie between 'Z' and 'a'
    });
}

TEST(ListOrder, NamesThatShareTheirWholeStart)
{
    const TempFolder folder;
    // Every name begins "script-0", and one name ends right there.
    std::vector<std::string> names = {"script-0.cgi", "SCRIPT-0.cgi"};
    for (int i = 0; i < 300; ++i)
        names.push_back("script-0" + std::to_string(i * 7919 % 1000) + (i % 3 ? ".cgi" : ".CGI"));
    ExpectListedInOrder(names);
}

TEST(ListOrder, RandomNamesOfTheBytesThatMatter)
{
    const TempFolder folder;
    std::mt19937 random(7);
    const std::string alphabet = "aAbBzZ-_.[\x80\xe9";
    std::set<std::string> names;
    while (names.size() < 2000) {
        // A few shared stems, so that long runs of names tie on key after key.
        std::string name = std::string(random() % 4 * 12, 'q');
        const std::size_t length = random() % 40;
        for (std::size_t i = 0; i < length; ++i)
            name += alphabet[random() % alphabet.size()];
        names.insert(name + ".cgi");
    }
    ExpectListedInOrder({names.begin(), names.end()});
}

TEST(ListOrder, AFolderOfManyReadsWithLongNames)
{
    const TempFolder folder;
    std::mt19937 random(11);
    // Names up to the longest a folder takes (255 bytes), of every length, so that the entries
    // fall across the edges of the reads at every place; about thirty reads in all.
    std::set<std::string> names;
    while (names.size() < 4000)
        names.insert(RandomName(random, "abAB-_.[\x80\xe9", 1 + random() % 251) + ".cgi");
    // Runs of other files made one after another, which a folder that lists its entries in the
    // order they were made gives as reads with no script in them.
    std::vector<std::string> others;
    others.reserve(1500);
    for (int i = 0; i < 1500; ++i)
        others.push_back(std::string(200, 'o') + std::to_string(i) + (i % 2 ? ".txt" : ".cgi~"));
    ExpectListedInOrder({names.begin(), names.end()}, others);
}

TEST(ListOrder, ManyNamesThatTieOnALongFoldedStart)
{
    const TempFolder folder;
    std::mt19937 random(5);
    const std::string p24 = "scripts-of-the-year-2024";
    std::set<std::string> names;
    while (names.size() < 1500) {
        // The same 24 bytes in every mixture of case: equal once folded, so that every name is
        // sorted by the bytes behind them, some of which differ only in case once more.
        std::string name = p24;
        for (char &c : name)
            if (c >= 'a' && c <= 'z' && random() % 2)
                c = static_cast<char>(c - 'a' + 'A');
        names.insert(name + RandomName(random, "aAbB-_\xe9", random() % 30) + ".cgi");
    }
    ExpectListedInOrder({names.begin(), names.end()});
}

} // namespace
