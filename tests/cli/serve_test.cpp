// The word-mining endpoint, driven over loopback HTTP against the real binary.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>

#include <httplib.h>
#include <nlohmann/json.hpp>

#include "cli/cli_fixture.hpp"
#include "storage/storage.hpp"
#include "testing/db.hpp"

namespace kestrune::testing {
namespace {

using json = nlohmann::json;

// Asks the kernel for a port instead of fixing one, so that a test does not clash with a port
// already in use on the machine. The socket is closed again before returning, because the server
// process has to bind the same port itself.
int free_loopback_port() {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes bind pick an unused port; the number it chose is known only after getsockname
    // fills the address in again.
    addr.sin_port = 0;
    ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    ::close(fd);
    // The kernel reports the port in network byte order, while the command line and the HTTP
    // client take it in host order.
    return ntohs(addr.sin_port);
}

// Runs one server process per test and talks to it as a client would. A test calls start() first,
// since the request helpers need `port`, and usually ends with stop() to check the exit status.
// `result` and `error` are both built on `call`, which is built on `post`, so a test picks the
// helper by how much of the reply it wants checked for it.
class ServeTest : public CliTest {
protected:
    // Covers a test that a failed ASSERT ended early: the server is still stopped and reaped.
    // After an explicit stop() this does nothing, because `pid` is then -1.
    ~ServeTest() override { stop(); }

    // Starts the server on a fresh port with any extra arguments, then polls until it answers. It
    // returns void because FAIL() expands to a bare return.
    void start(std::vector<std::string> extra = {}) {
        port = free_loopback_port();
        std::vector<std::string> args = {"serve", "--port", std::to_string(port)};
        args.insert(args.end(), extra.begin(), extra.end());
        pid = spawn_program(KESTRUNE_BINARY, args, home.path(), log_path());
        // The process exists before it listens, so refused connections are normal at first.
        // Polling every 20 ms for up to 10 seconds returns as soon as the server is up, without a
        // fixed sleep.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < deadline) {
            httplib::Client c("127.0.0.1", port);
            // Any HTTP response ends the wait, whatever its status: the result converts to false
            // only when no response came back.
            if (c.Get("/")) return;
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        FAIL() << "the server did not answer";
    }
    // What the server printed, both channels.
    std::filesystem::path log_path() const { return home.path() / "serve.log"; }
    std::string log() const {
        std::ifstream in(log_path());
        return std::string((std::istreambuf_iterator<char>(in)), {});
    }
    // SIGTERM (or `signal`); the server must end by itself with status 0.
    int stop(int signal = SIGTERM) {
        // With no server running there is nothing to signal, and kill() with -1 would address
        // every process the user may signal. Returning 0 also lets stop() be called twice.
        if (pid <= 0) return 0;
        ::kill(pid, signal);
        int status = wait_program(pid);
        // Marks the process as reaped, so that a later call cannot signal a pid the system may
        // have given to another process.
        pid = -1;
        return status;
    }
    // Opens a new client for each request and only reads `port`, so client threads can call it at
    // the same time. The result is false when no response arrived, which callers have to check
    // before using it.
    httplib::Result post(const std::string& body, const httplib::Headers& headers = {}) {
        httplib::Client c("127.0.0.1", port);
        // Leaves room for replies that are slow on purpose, such as the note that waits about 6
        // seconds for another writer.
        c.set_read_timeout(20, 0);
        return c.Post("/", headers, body, "application/json");
    }
    // Sends one action in the usual envelope and returns the parsed reply, errors included.
    // Protocol errors arrive with HTTP status 200 as well, so another status fails the test here.
    // With no response at all it records the failure and returns null JSON.
    json call(const std::string& action, json params = json::object(), int version = 6,
              const httplib::Headers& headers = {}) {
        json req = {{"action", action}, {"version", version}, {"params", params}};
        auto res = post(req.dump(), headers);
        EXPECT_TRUE(res) << action;
        if (!res) return json();
        EXPECT_EQ(res->status, 200) << action;
        return json::parse(res->body);
    }
    // The result of a version 6 call that must succeed.
    json result(const std::string& action, json params = json::object()) {
        json reply = call(action, std::move(params));
        EXPECT_TRUE(reply.is_object() && reply.contains("error") && reply["error"].is_null())
            << action << ": " << reply.dump();
        // Reached even when the check above failed, since EXPECT does not stop the test; a missing
        // "result" then reads as null.
        return reply.value("result", json());
    }
    // The counterpart of `result` for calls that must be refused: it checks that "result" is null
    // and returns the error text. An "error" that is not a string comes back as "", so a
    // comparison with the expected message fails instead of throwing.
    std::string error(const std::string& action, json params = json::object()) {
        json reply = call(action, std::move(params));
        EXPECT_TRUE(reply["result"].is_null()) << reply.dump();
        return reply["error"].is_string() ? reply["error"].get<std::string>() : "";
    }
    // Builds a note in the request format, tagged "mined", which later checks on tags rely on.
    // Entries in `extra` replace top-level ones of the same name: {"modelName", "Basic"} takes the
    // place of "kestrune", and {"options", ...} is added.
    static json note(const std::string& deck, json fields, json extra = json::object()) {
        json n = {{"deckName", deck},
                  {"modelName", "kestrune"},
                  {"fields", fields},
                  {"tags", json::array({"mined"})}};
        n.update(extra);
        return n;
    }

    int port = 0;
    // -1 means that no server is running; `stop` and the destructor depend on it.
    pid_t pid = -1;
};

// Pins the reply shapes. A version 6 request gets an object with "result" and "error", while older
// versions get the bare value.
TEST_F(ServeTest, DecksModelsAndVersionShapes) {
    start();
    EXPECT_EQ(call("version"), (json{{"result", 6}, {"error", nullptr}}));
    EXPECT_EQ(call("version", json::object(), 2), json(6));  // old clients get the bare result
    EXPECT_EQ(post(R"({"action":"version"})")->body, "6");   // absent version counts as 4
    json id = result("createDeck", {{"deck", "Japanese::Words"}});
    // Creating a deck that exists is not an error and gives back the same id.
    EXPECT_EQ(result("createDeck", {{"deck", "Japanese::Words"}}), id);
    EXPECT_EQ(result("deckNames"), json::array({"Japanese::Words"}));
    EXPECT_EQ(result("deckNamesAndIds"), (json{{"Japanese::Words", id}}));
    EXPECT_EQ(result("modelNames"), json::array({"kestrune", "Basic"}));
    EXPECT_EQ(result("modelFieldNames", {{"modelName", "Basic"}}), json::array({"Front", "Back"}));
    EXPECT_EQ(result("modelFieldNames", {{"modelName", "kestrune"}}),
              json::array({"Word", "Reading", "Meaning", "PartOfSpeech", "Example"}));
    EXPECT_EQ(error("modelFieldNames", {{"modelName", "Cloze"}}), "model was not found: Cloze");
    EXPECT_EQ(result("modelNamesAndIds").size(), 2u);
    EXPECT_EQ(result("sync"), json());
    EXPECT_EQ(error("guiDeckOverview"), "unsupported action");
    // Each item of a multi is answered in the shape of its own version, not the outer one. The
    // first item has none, so its deck list comes back bare; the other two say 6 and are wrapped.
    // The unknown action fails alone and the item after it still runs.
    json multi =
        result("multi", {{"actions", json::array({{{"action", "deckNames"}},
                                                  {{"action", "nope"}, {"version", 6}},
                                                  {{"action", "version"}, {"version", 6}}})}});
    EXPECT_EQ(
        multi,
        json::parse(
            R"([["Japanese::Words"],{"result":null,"error":"unsupported action"},{"result":6,"error":null}])"));
    EXPECT_EQ(stop(), 0);
}

// Follows two notes through their whole life: `cat` uses the model with five fields and `dog` the
// two-field one. The ids returned here are used in the checks down to the end, so the order of the
// steps matters.
TEST_F(ServeTest, NotesAddFindReadUpdateDelete) {
    ok({"deck", "create", "Words"});
    start();
    // HTML input, read back further down as plain text. The meaning becomes "cat; feline animal":
    // <br> turns into "; ", &nbsp; into a space, and the sound reference is dropped together with
    // the space before it.
    json html = {{"Word", "<b>猫</b>"},
                 {"Reading", "ねこ"},
                 {"Meaning", "cat<br>feline&nbsp;animal [sound:neko.mp3]"},
                 {"PartOfSpeech", "n."},
                 {"Example", "<div>猫がいる</div>"}};
    json cat = result("addNote", {{"note", note("Words", html)}});
    ASSERT_TRUE(cat.is_number_integer());
    // Field names match in any case: "front" is taken for the model's "Front".
    json basic = note("Words", {{"front", "dog"}, {"Back", "a dog"}}, {{"modelName", "Basic"}});
    json dog = result("addNote", {{"note", basic}});

    // Refusals in the protocol's words; nothing is written by any of them.
    struct Case {
        json note;
        std::string error;
    };
    // The first case has plain 猫 where the stored note was sent as <b>猫</b>, so duplicates are
    // judged on the cleaned text. Likewise "<br> " counts as empty because nothing is left of it
    // after cleaning.
    std::vector<Case> refused = {
        {note("Words", {{"Word", "猫"}, {"Meaning", "again"}}),
         "cannot create note because it is a duplicate"},
        {note("Nowhere", {{"Word", "x"}}), "deck was not found: Nowhere"},
        {note("Words", {{"Word", "x"}}, {{"modelName", "Cloze"}}), "model was not found: Cloze"},
        {note("Words", {{"Word", "<br> "}, {"Meaning", "m"}}),
         "cannot create note because it is empty"},
        {note("Words", {{"Word", "y"}}, {{"options", {{"allowDuplicate", "yes"}}}}),
         "option parameter \"allowDuplicate\" must be boolean"},
        {note("Words", {{"Word", 5}}), "field 'Word' must be a string"},
        {json{{"deckName", "Words"}, {"modelName", "kestrune"}}, "'fields'"},
    };
    for (const auto& c : refused) EXPECT_EQ(error("addNote", {{"note", c.note}}), c.error);
    EXPECT_EQ(error("addNote"), "addNote() missing 1 required positional argument: 'note'");

    // These calls only ask. The first word is already in the deck and the second is not, and
    // "bird" must not show up in the deck listing at the end of the test.
    json notes = json::array({note("Words", {{"Word", "猫"}}), note("Words", {{"Word", "bird"}})});
    EXPECT_EQ(result("canAddNotes", {{"notes", notes}}), json::array({false, true}));
    EXPECT_EQ(
        result("canAddNotesWithErrorDetail", {{"notes", notes}}),
        json::parse(
            R"([{"canAdd":false,"error":"cannot create note because it is a duplicate"},{"canAdd":true}])"));
    // A duplicate the caller allows is stored; addNotes answers null for a failed one.
    json dup = note("Words", {{"Word", "猫"}}, {{"options", {{"allowDuplicate", true}}}});
    // The answers keep the order of the request: the allowed duplicate gets an id, and the note
    // for the deck that does not exist gets null without undoing the first.
    json added = result("addNotes", {{"notes", json::array({dup, note("Nope", {{"Word", "z"}})})}});
    ASSERT_EQ(added.size(), 2u);
    EXPECT_TRUE(added[0].is_number_integer());
    EXPECT_TRUE(added[1].is_null());

    // An id that matches no note yields an empty object in its place, so the caller can still pair
    // answers with ids by position.
    json info = result("notesInfo", {{"notes", json::array({cat, 999999})}});
    EXPECT_EQ(info[0]["noteId"], cat);
    // A note has exactly one card here, and both go by the same id. That is why findCards and
    // cardsInfo below work with the ids that addNote returned.
    EXPECT_EQ(info[0]["cards"], json::array({cat}));
    EXPECT_EQ(info[0]["tags"], json::array({"mined"}));
    EXPECT_EQ(info[0]["fields"]["Word"], (json{{"value", "猫"}, {"order", 0}}));
    EXPECT_EQ(info[0]["fields"]["Meaning"]["value"], "cat; feline animal");
    EXPECT_EQ(info[0]["fields"]["Example"]["value"], "猫がいる");
    EXPECT_EQ(info[0]["fields"]["Reading"]["value"], "ねこ");
    EXPECT_EQ(info[1], json::object());

    struct Query {
        std::string query;
        json ids;
    };
    // Terms separated by spaces must all match. Plain text is found in the meaning too and in any
    // case (FELINE), * stands for any run of characters and _ for one, so a_dog finds "a dog". The
    // nid query names dog before cat and gets cat first: results come in id order, not in the
    // order asked.
    std::vector<Query> queries = {
        {"dog", json::array({dog})},
        {"FELINE", json::array({cat})},
        {"deck:Words word:猫", json::array({cat, added[0]})},
        {"\"deck:Words\" front:D*", json::array({dog})},
        {"deck:Other", json::array()},
        {"tag:MINED dog", json::array({dog})},
        {"is:new added:1 back:a_dog", json::array({dog})},
        {"is:due", json::array()},
        {"nid:" + dog.dump() + "," + cat.dump(), json::array({cat, dog})},
    };
    for (const auto& q : queries)
        EXPECT_EQ(result("findNotes", {{"query", q.query}}), q.ids) << q.query;
    EXPECT_EQ(result("findCards", {{"query", "dog"}}), json::array({dog}));
    // A missing query finds nothing; it does not mean every note.
    EXPECT_EQ(result("findNotes"), json::array());
    // Negation is refused with an error, so a caller does not get a result that quietly ignored
    // the minus sign. The wording is left open.
    EXPECT_NE(error("findNotes", {{"query", "-dog"}}), "");

    json card = result("cardsInfo", {{"cards", json::array({dog})}})[0];
    EXPECT_EQ(card["cardId"], dog);
    EXPECT_EQ(card["note"], dog);
    EXPECT_EQ(card["deckName"], "Words");
    EXPECT_EQ(card["queue"], 0);
    EXPECT_EQ(card["reps"], 0);

    EXPECT_EQ(
        result("updateNoteFields",
               {{"note", {{"id", dog}, {"fields", {{"Back", "<i>hound</i>"}, {"Other", "x"}}}}}}),
        json());
    // The note was added and updated with the names Front and Back, yet is read back under the
    // five-field names: Back is stored as Meaning. The unknown field "Other" in the update did not
    // make it fail.
    EXPECT_EQ(result("notesInfo", {{"notes", json::array({dog})}})[0]["fields"]["Meaning"]["value"],
              "hound");
    EXPECT_EQ(error("updateNoteFields", {{"note", {{"id", 424242}, {"fields", json::object()}}}}),
              "Note was not found: 424242");
    // Deleting an id that does not exist is no error, unlike updating one, and the note that does
    // exist is still deleted.
    EXPECT_EQ(result("deleteNotes", {{"notes", json::array({dog, 424242})}}), json());
    // The full listing of the deck also proves that the refused notes and the canAddNotes
    // questions stored nothing.
    EXPECT_EQ(result("findNotes", {{"query", "deck:Words"}}), json::array({cat, added[0]}));
    EXPECT_EQ(stop(), 0);
}

// The card is rated from the command line while the server is running, so the server has to read
// the change from the shared database; a count kept from the first call would still say 0.
TEST_F(ServeTest, ReviewStateShowsInCardsInfoAndTodayCount) {
    ok({"deck", "create", "Words"});
    ok({"card", "add", "apple", "--meaning", "a fruit"});
    start();
    EXPECT_EQ(result("getNumCardsReviewedToday"), 0);
    ok({"current"});
    ok({"rate", "good"});
    EXPECT_EQ(result("getNumCardsReviewedToday"), 1);
    json id = result("findNotes", {{"query", "apple"}})[0];
    json card = result("cardsInfo", {{"cards", json::array({id, 5555})}});
    EXPECT_EQ(card[0]["reps"], 1);
    EXPECT_EQ(card[0]["type"], 2);  // in review after a first "good"
    EXPECT_GE(card[0]["interval"].get<int>(), 1);
    EXPECT_EQ(card[0]["lapses"], 0);
    EXPECT_TRUE(card[0]["due"].is_number_integer());
    EXPECT_EQ(card[1], json::object());
}

// Two kinds of refusal: a request that can be read but is wrong gets status 200 with the error in
// the body, and a body over the size limit gets HTTP status 413.
TEST_F(ServeTest, MalformedRequestsGetProtocolErrorsAndBigBodies413) {
    start();
    std::vector<std::pair<std::string, std::string>> cases = {
        {"{not json", "request body is not valid JSON"},
        {"[1,2]", "request must be a JSON object"},
        {R"({"version":6})", "'action' is a required property"},
        {R"({"action":7})", "'action' must be a non-empty string"},
        {R"({"action":"version","version":"6"})", "'version' must be an integer"},
        {R"({"action":"deckNames","version":6,"params":[]})", "'params' must be an object"},
        {R"({"action":"createDeck","version":6,"params":{"deck":3}})",
         "createDeck: 'deck' must be a string"},
        {R"({"action":"notesInfo","version":6,"params":{"notes":["a"]}})",
         "notesInfo: 'notes' must be a list of ids"},
    };
    for (const auto& [body, text] : cases) {
        auto res = post(body);
        ASSERT_TRUE(res) << body;
        EXPECT_EQ(res->status, 200);
        EXPECT_EQ(json::parse(res->body), (json{{"result", nullptr}, {"error", text}})) << body;
    }
    httplib::Client c("127.0.0.1", port);
    auto page = c.Get("/");
    ASSERT_TRUE(page);
    EXPECT_EQ(page->body, "AnkiConnect v.6");
    // One byte over 32 MiB, that is 33554433 bytes, so the limit is tested right at its edge.
    std::string big(32u * 1024 * 1024 + 1, ' ');
    auto res = post(big);
    ASSERT_TRUE(res);
    EXPECT_EQ(res->status, 413);
    EXPECT_EQ(result("version"), 6);  // still serving

    // `curl -d` labels the body as a form: it is read as JSON all the same,
    // at any size up to the limit.
    json media = {{"action", "storeMediaFile"},
                  {"version", 6},
                  {"params", {{"filename", "big.bin"}, {"data", std::string(40000, 'A')}}}};
    // cpp-httplib has a separate limit for form bodies, 8192 bytes by default. The 40000
    // characters of data are well past it, so the request passes only if that limit does not apply
    // here.
    auto form = c.Post("/", media.dump(), "application/x-www-form-urlencoded");
    ASSERT_TRUE(form);
    EXPECT_EQ(form->status, 200);
    EXPECT_EQ(form->body, R"({"result":"big.bin","error":null})");
    // Base64 packs 3 bytes into 4 characters, so 40000 characters without padding decode to 30000
    // bytes.
    EXPECT_EQ(std::filesystem::file_size(db_path().parent_path() / "media" / "big.bin"), 30000u);
    // multi inside multi, far deeper than any tool nests it.
    std::string deep;
    // Each level adds 51 characters here and 3 closing ones below, about 2.7 MB for 50000 levels.
    // That is far under the body limit, so the refusal has to come from the nesting check.
    for (int i = 0; i < 50000; ++i)
        deep += R"({"action":"multi","version":6,"params":{"actions":[)";
    deep += R"({"action":"version","version":6})";
    for (int i = 0; i < 50000; ++i) deep += "]}}";
    auto nested = post(deep);
    ASSERT_TRUE(nested);
    // Searched for and not compared whole, because the error sits inside the results of the outer
    // levels.
    EXPECT_NE(nested->body.find(R"("error":"multi: nested more than 8 deep")"), std::string::npos);
    // A server brought down by deep recursion would not answer this.
    EXPECT_EQ(result("version"), 6);
    EXPECT_EQ(stop(), 0);
}

// Two separate checks: the key, whose failure is a protocol error with status 200, and the Origin
// header, whose failure is status 403.
TEST_F(ServeTest, ApiKeyAndOrigins) {
    start({"--api-key", "s3cret", "--allow-origin", "http://localhost", "--allow-origin",
           "https://reader.example"});
    EXPECT_EQ(call("deckNames"),
              (json{{"result", nullptr}, {"error", "valid api key must be provided"}}));
    json keyed = {{"action", "deckNames"}, {"version", 6}, {"key", "s3cret"}};
    EXPECT_EQ(json::parse(post(keyed.dump())->body),
              (json{{"result", json::array()}, {"error", nullptr}}));
    keyed["key"] = "wrong";
    EXPECT_EQ(json::parse(post(keyed.dump())->body)["error"], "valid api key must be provided");
    // multi checks every item's own key.
    json multi = {
        {"action", "multi"},
        {"version", 6},
        {"key", "s3cret"},
        {"params", {{"actions", json::array({{{"action", "version"}, {"version", 6}}})}}}};
    // The outer key is right and the item has none: the outer key is not passed down, so only the
    // item is refused.
    EXPECT_EQ(json::parse(post(multi.dump())->body)["result"][0]["error"],
              "valid api key must be provided");

    // Answered without a key, since this is how a client learns that it needs one.
    EXPECT_EQ(result("requestPermission"),
              (json{{"permission", "granted"}, {"requireApikey", true}, {"version", 6}}));
    struct Origin {
        std::string origin;
        int status;
        std::string allow;
    };
    std::vector<Origin> origins = {
        {"https://reader.example", 200, "https://reader.example"},
        {"chrome-extension://abcdef", 200, "chrome-extension://abcdef"},
        {"http://127.0.0.1:9000", 200, "http://127.0.0.1:9000"},
        {"http://localhost:3000", 403, "http://localhost"},
        {"https://evil.example", 403, "http://localhost"},
    };
    for (const auto& o : origins) {
        // `keyed` still holds the wrong key here. The 200 of an accepted origin therefore says
        // nothing about the key; the status shows the origin check alone.
        auto res = post(keyed.dump(), {{"Origin", o.origin}});
        ASSERT_TRUE(res);
        EXPECT_EQ(res->status, o.status) << o.origin;
        EXPECT_EQ(res->get_header_value("Access-Control-Allow-Origin"), o.allow) << o.origin;
    }
    // A refused page may ask, and can read the refusal.
    auto asked =
        post(R"({"action":"requestPermission","version":6})", {{"Origin", "https://evil.example"}});
    ASSERT_TRUE(asked);
    EXPECT_EQ(asked->status, 200);
    // The asking origin is echoed although it is not allowed. Otherwise the browser would hide the
    // reply, and the page could not tell a denial from a server that is down.
    EXPECT_EQ(asked->get_header_value("Access-Control-Allow-Origin"), "https://evil.example");
    EXPECT_EQ(json::parse(asked->body)["result"], (json{{"permission", "denied"}}));
    httplib::Client c("127.0.0.1", port);
    // The preflight a browser sends before the real request. It carries no key, so it has to
    // succeed without one, and the private network header has to be answered as well for a public
    // page to reach a loopback address.
    auto pre = c.Options("/", {{"Origin", "https://reader.example"},
                               {"Access-Control-Request-Private-Network", "true"}});
    ASSERT_TRUE(pre);
    EXPECT_EQ(pre->status, 200);
    EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Origin"), "https://reader.example");
    EXPECT_EQ(pre->get_header_value("Access-Control-Allow-Private-Network"), "true");
    EXPECT_EQ(stop(), 0);
}

TEST_F(ServeTest, StoreMediaFileStaysInsideMediaDirectory) {
    start();
    // The media directory lies beside the database file.
    auto media = db_path().parent_path() / "media";
    EXPECT_EQ(result("storeMediaFile", {{"filename", "neko.mp3"}, {"data", "aGVsbG8="}}),
              "neko.mp3");
    std::ifstream in(media / "neko.mp3");
    std::string stored((std::istreambuf_iterator<char>(in)), {});
    EXPECT_EQ(stored, "hello");
    // With deleteExisting false a taken name is not overwritten: the new file gets "-1" before its
    // extension, and the reply carries the name really used, which the caller needs for its
    // reference.
    EXPECT_EQ(result("storeMediaFile",
                     {{"filename", "neko.mp3"}, {"data", "aGk="}, {"deleteExisting", false}}),
              "neko-1.mp3");
    auto source = write_file("picture.png", "PNG!");
    EXPECT_EQ(result("storeMediaFile", {{"filename", "p.png"}, {"path", source.string()}}),
              "p.png");
    // Climbing out, a subdirectory, an absolute path, the parent itself and a backslash: each is
    // refused outright, not trimmed to its last part.
    for (std::string bad : {"../escape.txt", "a/b.txt", "/tmp/abs.txt", "..", "a\\b"})
        EXPECT_EQ(error("storeMediaFile", {{"filename", bad}, {"data", "aGk="}}),
                  "invalid media file name: " + bad);
    // This is where "../escape.txt" would have landed, one level above the media directory.
    EXPECT_FALSE(std::filesystem::exists(media.parent_path() / "escape.txt"));
    EXPECT_EQ(error("storeMediaFile", {{"filename", "d"}, {"path", home.path().string()}}),
              "not a regular file: " + home.path().string());
    // Larger than the cap: refused before it is read.
    auto huge = home.path() / "huge.wav";
    // resize_file sets the length without the test having to write 32 MiB of content.
    std::filesystem::resize_file(write_file("huge.wav", ""), 32u * 1024 * 1024 + 1);
    EXPECT_EQ(error("storeMediaFile", {{"filename", "huge.wav"}, {"path", huge.string()}}),
              "media file too large: 33554433 bytes (at most 33554432)");
    EXPECT_FALSE(std::filesystem::exists(media / "huge.wav"));
    EXPECT_EQ(error("storeMediaFile", {{"filename", "x.mp3"}}),
              "You must provide a \"data\", \"path\", or \"url\" field.");
    EXPECT_EQ(error("storeMediaFile", {{"filename", "x.mp3"}, {"data", "!!!"}}),
              "storeMediaFile: 'data' is not valid base64");
    EXPECT_EQ(stop(), 0);
}

// Notes arrive over HTTP while the command line adds and rates cards: no
// request or command fails on the database lock, and every write is kept.
TEST_F(ServeTest, CommandLineWritesRunBesideTheServer) {
    ok({"deck", "create", "Words"});
    start();
    // 60 notes in all. Every word contains its thread and loop number, so none is refused as a
    // duplicate.
    constexpr int kThreads = 4, kPerThread = 15;
    std::atomic<int> failures{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < kThreads; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < kPerThread; ++i) {
                json n = note("Words", {{"Word", "w" + std::to_string(t) + "_" + std::to_string(i)},
                                        {"Meaning", "m"}});
                // Uses `call` and a counter, so a refused note is counted and the thread goes on
                // with its remaining ones.
                json reply = call("addNote", {{"note", n}});
                if (!reply.value("result", json()).is_number_integer()) ++failures;
            }
        });
    // The import is one larger write that competes with the notes sent by the threads. Each row
    // leaves the last two of the five columns empty.
    std::string csv = "word,meaning,pos,usphone,tags\n";
    for (int i = 0; i < 20; ++i) csv += fmt::format("imported{},m,n.,,\n", i);
    auto imported = run({"import", "csv", write_file("more.csv", csv).string(), "--name", "More"});
    EXPECT_EQ(imported.status, 0) << imported.err;
    // Each round adds, shows and rates a card in deck 1, "Words", the deck the threads are writing
    // to. This gives 8 more cards and 8 ratings.
    for (int i = 0; i < 8; ++i) {
        auto r = run({"card", "add", "cli" + std::to_string(i), "--meaning", "m", "--deck", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
        ok({"current", "--deck", "1"});
        r = run({"rate", "good", "--deck", "1"});
        EXPECT_EQ(r.status, 0) << r.err;
    }
    for (auto& c : clients) c.join();
    EXPECT_EQ(failures.load(), 0);
    // 4 * 15 notes over HTTP plus 8 from the command line make 68; a lost write from either side
    // shows up here.
    EXPECT_EQ(result("findNotes", {{"query", "deck:Words"}}).size(), kThreads * kPerThread + 8u);
    EXPECT_EQ(result("findNotes", {{"query", "deck:More"}}).size(), 20u);
    EXPECT_EQ(result("getNumCardsReviewedToday"), 8);
    EXPECT_EQ(stop(), 0);
}

// A write that holds the database for longer than a command would wait (a
// long import) delays a note; it does not fail it.
TEST_F(ServeTest, ANoteWaitsOutALongWriteElsewhere) {
    ok({"deck", "create", "Words"});
    start();
    // A second connection from the test process takes the write lock and stands in for the long
    // import.
    auto storage = Storage::open(db_path());
    ASSERT_TRUE(storage);
    auto held = storage->begin_write();
    ASSERT_TRUE(held);
    // The lock has to be released from another thread, because this one is blocked in `call` until
    // the server can write. The 6 seconds stay below the 20 second read timeout of `post`.
    std::thread release([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(6000));
        EXPECT_TRUE(held->commit());
    });
    json reply = call("addNote", {{"note", note("Words", {{"Word", "patient"}})}});
    release.join();
    EXPECT_TRUE(reply["result"].is_number_integer()) << reply.dump();
    EXPECT_EQ(result("findNotes", {{"query", "word:patient"}}).size(), 1u);
    EXPECT_EQ(stop(), 0);
}

// SIGTERM in the middle of a burst: the server ends cleanly, and the notes
// stored are exactly those whose addition was answered.
TEST_F(ServeTest, TerminationDuringABurstKeepsExactlyTheAnsweredNotes) {
    ok({"deck", "create", "Words"});
    start();
    // Guards `answered`, which the client threads fill at the same time.
    std::mutex m;
    std::set<std::int64_t> answered;
    std::atomic<int> sent{0};
    std::vector<std::thread> clients;
    for (int t = 0; t < 16; ++t)
        clients.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                json n = note("Words", {{"Word", "b" + std::to_string(t) + "_" + std::to_string(i)},
                                        {"Meaning", "m"}});
                json req = {{"action", "addNote"}, {"version", 6}, {"params", {{"note", n}}}};
                // Sends the request itself instead of using `call`, which would record a test
                // failure for a missing reply. Here that is expected once the server has been told
                // to end.
                httplib::Client c("127.0.0.1", port);
                c.set_read_timeout(20, 0);
                auto res = c.Post("/", req.dump(), "application/json");
                // Counts attempts, answered or not, so the main thread can tell when the burst is
                // well under way.
                ++sent;
                if (!res) return;  // the server has gone
                auto reply = json::parse(res->body);
                if (reply["result"].is_number_integer()) {
                    std::lock_guard lock(m);
                    answered.insert(reply["result"].get<std::int64_t>());
                }
            }
        });
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Up to 3200 notes could be sent, so a signal after about 150 lands while the clients are
    // still busy. The deadline keeps a stuck server from hanging the test.
    while (sent.load() < 150 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // Must come before the joins: the clients have to be sending while the server shuts down.
    EXPECT_EQ(stop(), 0);
    for (auto& c : clients) c.join();
    // Without this the comparison below could pass on two empty sets.
    EXPECT_GE(answered.size(), 100u);

    auto storage = Storage::open(db_path());
    ASSERT_TRUE(storage);
    std::set<std::int64_t> stored;
    // The limit is well above the 3200 notes that can exist, so one page holds them all.
    auto cards = storage->list_cards_by_deck_paginated(1, 100000, 0);
    ASSERT_TRUE(cards);
    for (const auto& c : *cards) stored.insert(c.id);
    // Equality checks both directions: a note confirmed but lost fails, and so does a note stored
    // without its client being told.
    EXPECT_EQ(stored, answered);
}

// Suspended and buried cards, the learner's day, and decks named in any case.
TEST_F(ServeTest, SearchesSeeHoldsDueCardsAndTheDaysCardsWereAdded) {
    ok({"deck", "create", "Words"});
    for (const char* w : {"apple", "pear", "plum", "fig"}) ok({"card", "add", w, "--meaning", "m"});
    for (int i = 0; i < 3; ++i) {
        ok({"current"});
        ok({"rate", "good"});
    }
    {
        // The inner block closes this connection before the server starts.
        auto storage = Storage::open(db_path());
        ASSERT_TRUE(storage);
        // Every reviewed card falls due a day ago; fig was added a week ago.
        ASSERT_TRUE(storage->connection().execute(
            "UPDATE card_state SET due = datetime('now', '-1 day') WHERE reps > 0; "
            "UPDATE cards SET created_at = datetime('now', '-7 days') WHERE word = 'fig';"));
    }
    start();
    // Returns -1 unless exactly one note has the word, so a failed lookup cannot pass for a real
    // id in the comparisons below.
    auto id = [&](const std::string& word) {
        json ids = result("findNotes", {{"query", "word:" + word}});
        return ids.size() == 1 ? ids[0].get<std::int64_t>() : -1;
    };
    const auto apple = id("apple"), pear = id("pear"), plum = id("plum"), fig = id("fig");
    json reviewed = result("findNotes", {{"query", "is:due"}});
    ASSERT_EQ(reviewed.size(), 3u);
    ok({"card", "suspend", std::to_string(reviewed[0].get<std::int64_t>())});
    ok({"card", "bury", std::to_string(reviewed[1].get<std::int64_t>())});

    // Both a suspended and a buried card drop out of is:due, though their due dates have passed.
    // The next line shows that a buried card does not count as suspended.
    EXPECT_EQ(result("findNotes", {{"query", "is:due"}}), json::array({reviewed[2]}));
    EXPECT_EQ(result("findNotes", {{"query", "is:suspended"}}), json::array({reviewed[0]}));
    // fig, moved back seven days, falls outside a window of one day and inside the one of eight.
    EXPECT_EQ(result("findNotes", {{"query", "added:1"}}).size(), 3u);
    EXPECT_EQ(result("findNotes", {{"query", "added:8"}}), json::array({apple, pear, plum, fig}));
    // A number of days far beyond any calendar date still means "everything", not an error or an
    // empty result from overflow.
    EXPECT_EQ(result("findNotes", {{"query", "added:99999999999999999"}}).size(), 4u);
    EXPECT_EQ(result("findNotes", {{"query", "deck:WORDS is:new"}}).size(), 1u);
    // Holding a card does not take its rating out of today's count.
    EXPECT_EQ(result("getNumCardsReviewedToday"), 3);
    json cards = result("cardsInfo", {{"cards", reviewed}});
    ASSERT_EQ(cards.size(), 3u);
    EXPECT_EQ(cards[0]["queue"], -1);  // suspended
    EXPECT_EQ(cards[1]["queue"], -3);  // buried
    EXPECT_EQ(cards[2]["queue"], 2);
    EXPECT_EQ(stop(), 0);
}

// Whole-word searches: ASCII letters in any case, wildcards anywhere.
TEST_F(ServeTest, WordSearchesMatchTheWholeWordInAnyAsciiCase) {
    ok({"deck", "create", "Words"});
    ok({"deck", "create", "Other"});
    // The list holds the cases that are easy to get wrong: a longer word, the same word in other
    // case in the second deck, a letter outside ASCII, and a percent sign, which is a wildcard in
    // SQL LIKE.
    const std::vector<std::pair<std::string, std::string>> words = {
        {"Apple", "1"}, {"apples", "1"}, {"aPpLe", "2"}, {"Äpfel", "1"}, {"app%le", "2"}};
    for (const auto& [w, deck] : words) ok({"card", "add", w, "--meaning", "m", "--deck", deck});
    start();
    // Turns a query into the words it found, in result order, so the expectations can be read
    // without ids.
    auto words_of = [&](const std::string& query) {
        std::vector<std::string> out;
        json ids = result("findNotes", {{"query", query}});
        for (const auto& info : result("notesInfo", {{"notes", ids}}))
            out.push_back(info["fields"]["Word"]["value"].get<std::string>());
        return out;
    };
    using W = std::vector<std::string>;
    // "apples" is missing because the whole word has to match. The parentheses around W{...} keep
    // the macro from splitting at the comma.
    EXPECT_EQ(words_of("word:apple"), (W{"Apple", "aPpLe"}));
    // * also matches nothing at all, so Apple itself is found beside apples.
    EXPECT_EQ(words_of("Front:APPLE*"), (W{"Apple", "apples", "aPpLe"}));
    EXPECT_EQ(words_of("word:a_ple"), (W{"Apple", "aPpLe"}));
    EXPECT_EQ(words_of("word:*PLE"), (W{"Apple", "aPpLe"}));
    EXPECT_EQ(words_of("word:äpfel"), W{});  // only ASCII letters fold
    EXPECT_EQ(words_of("word:Äpfel"), W{"Äpfel"});
    // The percent sign is taken literally. As a LIKE wildcard it would have found Apple and aPpLe
    // as well.
    EXPECT_EQ(words_of("word:app%le"), W{"app%le"});
    EXPECT_EQ(words_of("deck:Other word:APPLE"), W{"aPpLe"});
    EXPECT_EQ(stop(), 0);
}

// Clients that stall, a burst of parallel ones, and the start line.
TEST_F(ServeTest, StalledClientsDoNotHoldTheServerAndABurstIsAnswered) {
    start();
    EXPECT_NE(log().find(fmt::format("Listening on http://127.0.0.1:{} (database {})", port,
                                     db_path().string())),
              std::string::npos)
        << log();
    // Raw sockets, since the HTTP client would send a complete request and could not stall.
    auto connect = [&] {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<std::uint16_t>(port));
        EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
        return fd;
    };
    // One client says nothing, another stops halfway through its body.
    int silent = connect();
    int halfway = connect();
    // Announces a body of 100 bytes and sends 9 of them, which leaves the server waiting for the
    // rest.
    const std::string part = "POST / HTTP/1.1\r\nContent-Length: 100\r\n\r\n{\"action\"";
    ASSERT_EQ(::send(halfway, part.data(), part.size(), 0), static_cast<ssize_t>(part.size()));

    constexpr int kClients = 48;
    std::mutex failed_mutex;
    std::vector<std::string> failures;
    std::atomic<int> answered{0}, ready{0};
    std::vector<std::thread> clients;
    for (int i = 0; i < kClients; ++i)
        clients.emplace_back([&] {
            // Each thread spins until all 48 are running, so the requests arrive together and not
            // spread over the time it takes to start the threads.
            ++ready;
            while (ready.load() < kClients) std::this_thread::yield();
            auto res = post(R"({"action":"version","version":6})");
            if (res && res->status == 200 && res->body == R"({"result":6,"error":null})")
                ++answered;
            else if (!res) {
                // Only transport errors are recorded here. A wrong reply shows up just as a count
                // below 48.
                std::lock_guard lock(failed_mutex);
                failures.push_back(httplib::to_string(res.error()));
            }
        });
    for (auto& c : clients) c.join();
    EXPECT_EQ(answered.load(), kClients) << ::testing::PrintToString(failures);

    // The stalled connections are closed by the server, not kept for ever.
    for (int fd : {silent, halfway}) {
        // Bounds each recv to 20 seconds, so a connection left open ends in -1 and a failed check,
        // not in a test that hangs.
        timeval wait{20, 0};
        ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
        char buf[256];
        ssize_t n;
        // Reads past anything the server sends before closing; 0 then means that it closed the
        // connection in an orderly way.
        while ((n = ::recv(fd, buf, sizeof buf, 0)) > 0) {
        }
        EXPECT_EQ(n, 0) << "the server kept a stalled connection open";
        ::close(fd);
    }
    // SIGINT, as sent by Ctrl-C, has to end the server as cleanly as SIGTERM does.
    EXPECT_EQ(stop(SIGINT), 0);
}

TEST_F(ServeTest, DefaultOriginIsLocalhostAndTheAddressIsTheServersAlone) {
    start();
    const std::string body = R"({"action":"deckNames","version":6})";
    auto page = post(body, {{"Origin", "http://localhost"}});
    ASSERT_TRUE(page);
    EXPECT_EQ(page->status, 200);
    EXPECT_EQ(page->get_header_value("Access-Control-Allow-Origin"), "http://localhost");
    auto other = post(body, {{"Origin", "https://reader.example"}});
    ASSERT_TRUE(other);
    EXPECT_EQ(other->status, 403);
    // A second server cannot share the port (and take half the requests).
    auto second = run({"serve", "--port", std::to_string(port)});
    // The first server is still running at this point, which is what makes the port taken.
    EXPECT_EQ(second.status, 1);
    EXPECT_NE(second.err.find("cannot listen on 127.0.0.1 port"), std::string::npos) << second.err;
    EXPECT_EQ(stop(), 0);
    // An empty address would mean every interface.
    auto r = run({"serve", "--bind", "", "--port", "0"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("the address to listen on is empty"), std::string::npos) << r.err;
    // Nothing on standard output means no start line was printed, so the refusal came before
    // listening. Port 0 rules out a busy port as the cause of the failure.
    EXPECT_EQ(r.out, "");
}

}  // namespace
}  // namespace kestrune::testing
