#include "gallery/candidate_search.hpp"
#include "gallery/copy.hpp"
#include "gallery/live_gallery.hpp"
#include "gallery/location.hpp"
#include "gallery/store.hpp"
#include "report/exit_codes.hpp"
#include "support/templates.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#ifdef VELDAN_WITH_POSTGRESQL
#include "gallery/postgres_schema.hpp"

#include <libpq-fe.h>
#endif

// One gallery, two homes: whatever a gallery does in a file it does in a server's database. tests/postgresql/servers.py
// starts that server; without one, the tests of the file run alone.

namespace {

using veldan::Kind;
using veldan::Template;
using veldan::kit::CommandError;
using veldan::kit::EnrolledPhoto;
using veldan::kit::ExitCode;
using veldan::kit::GalleryStore;
using veldan::kit::PersonPhoto;
using Added = GalleryStore::Added;

namespace fs = std::filesystem;

Template templateOf(unsigned seed, Kind kind) {
    Template made{};
    const veldan_tests::Bytes bytes = veldan_tests::encode(veldan_tests::randomFeature(seed), static_cast<int>(kind));
    std::copy(bytes.begin(), bytes.end(), made.begin());
    return made;
}

EnrolledPhoto photoOf(unsigned seed) {
    const std::string digit(1, "0123456789abcdef"[seed % 16]);
    std::string digest;
    while (digest.size() < 64)
        digest += digit;
    return {"photo" + std::to_string(seed) + ".jpg",
            digest,
            "2026-01-01T00:00:" + std::to_string(10 + seed) + "Z",
            static_cast<int>(50 + seed),
            templateOf(seed, Kind::Bare),
            templateOf(seed + 100, Kind::Masked)};
}

/** Everything in order, as text. */
std::vector<std::string> contentOf(GalleryStore& store) {
    std::vector<std::string> rows;
    store.forEach([&](const PersonPhoto& row) { rows.push_back(row.person + ": " + row.photo.source); });
    return rows;
}

template <class Work>
ExitCode codeOf(const Work& work) {
    try {
        work();
    } catch (const CommandError& error) {
        return error.code();
    }
    return ExitCode::Success;
}

enum class Home { File, Server };

class GalleryHomes : public testing::TestWithParam<Home> {
protected:
    void SetUp() override {
        if (GetParam() == Home::File) {
            folder_ = fs::temp_directory_path() / ("veldan-homes-" + std::to_string(::getpid()));
            fs::create_directories(folder_);
            location = (folder_ / "people.db").string();
            return;
        }
#ifdef VELDAN_WITH_POSTGRESQL
        if (const char* server = std::getenv("VELDAN_PG_URL")) {
            // A database for each test: what one leaves behind the others do not see.
            static int number = 0;
            location = server;
            const std::string name = "homes_" + std::to_string(++number);
            run("CREATE DATABASE " + name);
            location.replace(location.rfind('/') + 1, std::string::npos, name);
            veldan::kit::initDatabase(location);
            return;
        }
#endif
        GTEST_SKIP() << "there is no server";
    }

    void TearDown() override {
        if (!folder_.empty())
            fs::remove_all(folder_);
    }

#ifdef VELDAN_WITH_POSTGRESQL
    /** Runs statements as any program would. @return the first field of the answer */
    std::string run(const std::string& statements) const {
        PGconn* connection = PQconnectdb(location.c_str());
        PGresult* result = PQexec(connection, statements.c_str());
        std::string field = PQntuples(result) > 0 ? PQgetvalue(result, 0, 0) : "";
        EXPECT_STREQ(PQresultErrorMessage(result), "");
        PQclear(result);
        PQfinish(connection);
        return field;
    }
#endif

    GalleryStore open(GalleryStore::Access access = GalleryStore::Access::Create) const {
        return {location, access};
    }

    std::string location;

private:
    fs::path folder_;
};

TEST_P(GalleryHomes, GiveBackWhatWasEnrolled) {
    GalleryStore store = open();
    EXPECT_EQ(store.recognizers(), veldan::kit::Recognizers::embedded());
    EnrolledPhoto odd = photoOf(3);
    odd.source = "no UTF-8: \xff\xfe'\"\\";
    const std::vector<PersonPhoto> photos = {
        {"Bela", photoOf(1)}, {"Ada", photoOf(2)}, {"Bela", odd}, {"Ada", photoOf(2)}};
    EXPECT_EQ(store.add(photos), (std::vector<Added>{Added::New, Added::New, Added::New, Added::Unchanged}));
    EXPECT_EQ(store.add(photos), std::vector<Added>(4, Added::Unchanged));

    GalleryStore again = open(GalleryStore::Access::Read);
    EXPECT_EQ(contentOf(again),
              (std::vector<std::string>{"Bela: photo1.jpg", "Bela: " + odd.source, "Ada: photo2.jpg"}));
    const EnrolledPhoto back = again.photosOf("Bela").at(1);
    EXPECT_EQ(std::tie(back.source, back.digest, back.date, back.quality, back.bare, back.masked),
              std::tie(odd.source, odd.digest, odd.date, odd.quality, odd.bare, odd.masked));
    EXPECT_EQ(again.size().persons, 2u);
    EXPECT_EQ(again.size().photos, 3u);
    const auto persons = again.persons();
    ASSERT_EQ(persons.size(), 2u);
    EXPECT_EQ(persons[0].name, "Ada");
    EXPECT_EQ(persons[1].photos, 2u);
    EXPECT_EQ(persons[1].firstDate, photoOf(1).date);
    EXPECT_EQ(persons[1].lastDate, photoOf(3).date);
    EXPECT_TRUE(again.holds("Ada", photoOf(2).digest));
    EXPECT_FALSE(again.holds("Ada", photoOf(1).digest));
    EXPECT_NE(codeOf([&] { again.add({{"Carl", photoOf(4)}}); }), ExitCode::Success) << "opened for reading";
}

TEST_P(GalleryHomes, RenameMergeAndRemove) {
    GalleryStore store = open();
    store.add({{"Ada", photoOf(1)}, {"Bela", photoOf(1)}, {"Bela", photoOf(2)}, {"Carl", photoOf(3)}});
    EXPECT_EQ(store.othersWith("Ada", photoOf(1).digest), std::vector<std::string>{"Bela"});
    EXPECT_EQ(codeOf([&] { store.renamePerson("Ada", "Bela"); }), ExitCode::Usage);
    EXPECT_EQ(codeOf([&] { store.renamePerson("Nobody", "Somebody"); }), ExitCode::Missing);
    EXPECT_EQ(codeOf([&] { store.mergePerson("Ada", "Nobody"); }), ExitCode::Missing);
    store.renamePerson("Ada", "Ada Lovelace");
    EXPECT_EQ(store.mergePerson("Bela", "Ada Lovelace"), 2u);
    EXPECT_EQ(contentOf(store),
              (std::vector<std::string>{"Ada Lovelace: photo1.jpg", "Ada Lovelace: photo2.jpg", "Carl: photo3.jpg"}));
    EXPECT_TRUE(store.removePhoto("Carl", photoOf(3).digest));
    EXPECT_FALSE(store.removePhoto("Carl", photoOf(3).digest));
    EXPECT_EQ(store.removePerson("Carl"), 0u) << "went with the last photo";
    EXPECT_EQ(store.removePerson("Ada Lovelace"), 2u);
    EXPECT_EQ(store.size().persons, 0u);
}

TEST_P(GalleryHomes, TakeNamesAsTheyAre) {
    GalleryStore store = open();
    const std::vector<std::string> names = {"O'Brien",    "\"; DROP TABLE person; --", "$1", "%s\\'",
                                            "Zo\xC3\xAB", std::string(200, 'x')};
    for (const std::string& name : names)
        store.add({{name, photoOf(1)}});
    for (const std::string& name : names)
        EXPECT_EQ(store.photosOf(name).size(), 1u) << name;
    EXPECT_EQ(store.size().persons, names.size());
    store.renamePerson(names[1], "'); DELETE FROM photo; --");
    EXPECT_EQ(store.removePerson("' OR '1' = '1"), 0u);
    EXPECT_EQ(store.size().photos, names.size());
}

TEST_P(GalleryHomes, TellWhetherSomethingChanged) {
    GalleryStore first = open();
    first.add({{"Ada", photoOf(1)}});
    first.changed();
    EXPECT_FALSE(first.changed());
    open().add({{"Bela", photoOf(2)}});
    // A notification takes its time over a connection.
    bool changed = first.changed();
    for (int i = 0; i < 500 && !changed; ++i, changed = first.changed())
        ::usleep(10000);
    EXPECT_TRUE(changed);
    EXPECT_FALSE(first.changed());
    first.removePerson("Bela");
    for (int i = 0; i < 500 && !(changed = first.changed()); ++i)
        ::usleep(10000);
    EXPECT_TRUE(changed);
}

// Faces that are being followed carry the index of their person.
TEST_P(GalleryHomes, AreFollowedWithPersonsInTheirPlaces) {
    GalleryStore store = open();
    store.add({{"Ada", photoOf(1)}, {"Bela", photoOf(2)}, {"Carl", photoOf(3)}, {"Carl", photoOf(4)}});
    veldan::kit::LiveGallery live(location);
    const auto follow = [&](const std::vector<std::string>& names) {
        for (int i = 0; i < 500 && live.gallery().names != names; ++i, live.follow())
            ::usleep(10000);
        EXPECT_EQ(live.gallery().names, names);
        return std::vector<int>(live.gallery().bare.counts(), live.gallery().bare.counts() + names.size());
    };
    store.add({{"Dora", photoOf(5)}});
    EXPECT_EQ(follow({"Ada", "Bela", "Carl", "Dora"}), (std::vector<int>{1, 1, 2, 1}));
    store.removePerson("Bela");
    store.renamePerson("Ada", "Eve");
    EXPECT_EQ(follow({"Ada", "Bela", "Carl", "Dora", "Eve"}), (std::vector<int>{0, 0, 2, 1, 1}));
    EXPECT_EQ(live.gallery().origins.at(2).source, photoOf(5).source);
    veldan::Instance instance;
    EXPECT_EQ(instance.identify(live.gallery().bare, photoOf(1).bare, 0.9F).first, 4);
}

TEST_P(GalleryHomes, AreCopiedAndCopiedOn) {
    GalleryStore store = open();
    store.add({{"Bela", photoOf(1)}, {"Ada", photoOf(2)}, {"Bela", photoOf(3)}});
    const fs::path file = fs::temp_directory_path() / ("veldan-copy-" + std::to_string(::getpid()) + ".db");
    {
        GalleryStore copy(file.string(), GalleryStore::Access::Create);
        copy.add({{"Bela", photoOf(1)}}); // as when it was broken off
        std::size_t told = 0;
        const auto done = veldan::kit::copyGallery(store, copy, [&](std::size_t photos) { told += photos; });
        EXPECT_EQ(done.added, 2u);
        EXPECT_EQ(done.unchanged, 1u);
        EXPECT_EQ(told, 3u);
        EXPECT_EQ(contentOf(copy), contentOf(store));
        store.removePerson("Ada");
        EXPECT_EQ(veldan::kit::copyGallery(copy, store, [](std::size_t) {}).added, 1u);
        EXPECT_EQ(contentOf(copy), contentOf(store));
    }
    fs::remove(file);
}

TEST_P(GalleryHomes, LoseNobodyOfTwoWhoEnrolAtOnce) {
    open().add({{"Ada", photoOf(0)}});
    std::vector<std::thread> threads;
    for (unsigned thread = 0; thread < 2; ++thread)
        threads.emplace_back([this, thread] {
            GalleryStore store = open();
            for (unsigned i = 0; i < 20; ++i)
                store.add(
                    {{"Ada", photoOf(1 + i % 5)}, {std::to_string(thread) + "-" + std::to_string(i), photoOf(i)}});
        });
    for (std::thread& thread : threads)
        thread.join();
    GalleryStore store = open();
    EXPECT_EQ(store.size().persons, 41u);
    EXPECT_EQ(store.photosOf("Ada").size(), 6u);
}

#ifdef VELDAN_WITH_POSTGRESQL

class GalleryServer : public GalleryHomes {};

// Equals are in the gallery's order; a person counts with the best photo, of equal ones with the first.
TEST_P(GalleryServer, FindsWhatMemoryFinds) {
    GalleryStore store = open();
    std::vector<PersonPhoto> photos;
    for (unsigned i = 0; i < 60; ++i) {
        EnrolledPhoto photo = photoOf(i % 16);
        photo.bare = templateOf(i % 23, Kind::Bare);
        photo.masked = templateOf(i % 7, Kind::Masked);
        photos.push_back({"person " + std::to_string(i * 7 % 31), photo});
    }
    store.add(photos);
    veldan::kit::SearchableGallery memory = store.searchable();
    veldan::Instance instance;
    for (const Kind kind : {Kind::Bare, Kind::Masked})
        for (const unsigned seed : {0U, 5U, 22U, 500U, 501U})
            for (const std::size_t count : {1, 7, 100, 20000}) {
                const Template probe = templateOf(seed, kind);
                const auto wanted = veldan::kit::nearestCandidates(instance, memory, probe, kind, count);
                const auto found = store.nearest(probe, kind, count);
                ASSERT_EQ(found.size(), wanted.size());
                for (std::size_t i = 0; i < found.size(); ++i) {
                    EXPECT_EQ(found[i].name, memory.names[wanted[i].person]) << seed << ' ' << count << ' ' << i;
                    EXPECT_EQ(found[i].similarity, wanted[i].similarity);
                    EXPECT_EQ(found[i].photo.source, memory.origins[wanted[i].photo].source);
                }
            }
}

// As a change over several servers leaves it that broke off between them.
TEST_P(GalleryServer, GivesNobodysPlaceToATemplateWithoutPhoto) {
    GalleryStore store = open();
    store.add({{"Ada", photoOf(1)}, {"Bela", photoOf(2)}});
    run("ALTER TABLE veldan_gallery.bare DROP CONSTRAINT bare_photo_fkey;"
        "INSERT INTO veldan_gallery.bare SELECT n, n, template FROM veldan_gallery.bare, generate_series(100, 102) AS "
        "n "
        "WHERE photo = 1");
    run("DELETE FROM veldan_gallery.bare WHERE photo = 1");
    const auto found = store.nearest(photoOf(1).bare, Kind::Bare, 1);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found[0].name, "Bela");
}

TEST_P(GalleryServer, RefusesWhatIsNoTemplate) {
    GalleryStore store = open();
    EnrolledPhoto damaged = photoOf(1);
    damaged.bare[100] ^= 1;
    EXPECT_EQ(codeOf([&] { store.add({{"Ada", photoOf(2)}, {"Ada", damaged}}); }), ExitCode::Gallery);
    EXPECT_EQ(store.size().persons, 0u) << "all or none";
    store.add({{"Ada", photoOf(2)}});
    EXPECT_EQ(store.size().photos, 1u);
}

TEST_P(GalleryServer, IsFoundAgainAfterItsConnectionIsCut) {
    GalleryStore store = open();
    store.add({{"Ada", photoOf(1)}});
    const char* cut = "SELECT pg_terminate_backend(pid) FROM pg_stat_activity "
                      "WHERE application_name = 'veldan' AND datname = current_database()";
    run(cut);
    EXPECT_EQ(store.size().persons, 1u);
    run(cut);
    EXPECT_EQ(store.add({{"Bela", photoOf(2)}}), std::vector<Added>{Added::New});
    run(cut);
    EXPECT_EQ(store.searchable().names.size(), 2u);
}

// A commit waits for a server that never answers, and is cut off after it was made: the server knows that it was.
TEST_P(GalleryServer, AsksWhetherAnUnansweredChangeWasMade) {
    GalleryStore store = open();
    run("ALTER SYSTEM SET synchronous_standby_names = 'nobody'");
    run("SELECT pg_reload_conf()");
    std::thread cutter([this] {
        for (int i = 0; i < 1000; ++i, ::usleep(10000))
            if (run("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity WHERE wait_event = 'SyncRep'") ==
                "1")
                break;
        run("ALTER SYSTEM RESET synchronous_standby_names");
        run("SELECT pg_reload_conf()");
    });
    EXPECT_EQ(store.add({{"Ada", photoOf(1)}}), std::vector<Added>{Added::New}) << "made again, it would be unchanged";
    cutter.join();
    EXPECT_EQ(store.size().photos, 1u);
}

TEST_P(GalleryServer, SaysAtOnceWhatCannotBe) {
    EXPECT_EQ(codeOf([&] { GalleryStore("postgresql://x@127.0.0.1:1/y", GalleryStore::Access::Read); }),
              ExitCode::Gallery);
    EXPECT_EQ(codeOf([&] { GalleryStore("postgresql://[x", GalleryStore::Access::Read); }), ExitCode::Usage);
    run("UPDATE veldan_gallery.version SET number = 99");
    EXPECT_EQ(codeOf([&] { open(); }), ExitCode::Gallery);
    run("DROP SCHEMA veldan_gallery CASCADE");
    EXPECT_EQ(codeOf([&] { open(); }), ExitCode::Missing);
}

TEST_P(GalleryServer, HasRolesForReadersAndWriters) {
    run("CREATE ROLE r LOGIN IN ROLE veldan_reader; CREATE ROLE w LOGIN IN ROLE veldan_writer");
    const auto as = [&](const char* role) {
        std::string other = location;
        return other.replace(other.find("postgres@"), 8, role);
    };
    GalleryStore(as("w"), GalleryStore::Access::Create).add({{"Ada", photoOf(1)}});
    GalleryStore reader(as("r"), GalleryStore::Access::Create);
    EXPECT_EQ(reader.nearest(templateOf(1, Kind::Bare), Kind::Bare, 1).at(0).name, "Ada");
    EXPECT_EQ(codeOf([&] { reader.add({{"Bela", photoOf(2)}}); }), ExitCode::NotWritten);
    run("CREATE ROLE n LOGIN");
    EXPECT_NE(codeOf([&] { GalleryStore(as("n"), GalleryStore::Access::Read); }), ExitCode::Success);
    run("DROP ROLE n; DROP ROLE r; DROP ROLE w");
}

INSTANTIATE_TEST_SUITE_P(, GalleryServer, testing::Values(Home::Server), [](const auto&) { return "Server"; });

#endif

INSTANTIATE_TEST_SUITE_P(, GalleryHomes, testing::Values(Home::File, Home::Server),
                         [](const auto& info) { return info.param == Home::File ? "File" : "Server"; });

TEST(GalleryLocation, ShowsNoPassword) {
    using veldan::kit::shownLocation;
    const std::pair<const char*, const char*> cases[] = {
        {"a:b@c.db", "a:b@c.db"},
        {"postgresql://ada:secret@host:5432/people", "postgresql://ada@host:5432/people"},
        {"postgres://ada:se@cr/et@host/people", "postgres://ada@host/people"},
        {"postgresql://ada@host:5432/people", "postgresql://ada@host:5432/people"},
        {"postgresql://host/people?user=ada&password=secret&sslmode=require",
         "postgresql://host/people?user=ada&password=...&sslmode=require"},
        {"service=people password = 'sec ret' user=ada", "service=people password =..."}};
    for (const auto& [location, shown] : cases)
        EXPECT_EQ(shownLocation(location), shown);
}

} // namespace
