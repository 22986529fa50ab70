#pragma once
// The fixture of the folder swap tests: a server folder and a local copy
// made by the tool, the clock at a fixed time and the pauses recorded.
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "tests/engine/enginetest.h"

// 14:05:09.042 local time, on some day.
inline platform::TimePoint at140509042()
{
    return testsupport::localTime(2024, 5, 17, 14, 5, 9) + std::chrono::milliseconds(42);
}

class SwapTest : public EngineTest {
protected:
    void SetUp() override
    {
        platform::hooks().now = [] { return at140509042(); };
        platform::hooks().sleep = [this](int ms) { sleeps.push_back(ms); };
        server = makeFolder("server", {{"mrvmenu.exe", "new menu"},
                                       {"Leer zeichen & Ümlaut.dll", "new dll"},
                                       {"empty.ini", ""},
                                       {std::string(251, 'L') + ".bin", "long"}});
        testsupport::setMode(server + "/mrvmenu.exe", 0755);
        testsupport::setMTime(server + "/mrvmenu.exe", 1700000000, 987654321);
        local = makeLocalCopy("local", {{"mrvmenu.exe", "old menu"}, {"old.dll", "old dll"}});
        testsupport::setMTime(local + "/old.dll", 1500000000, 5);
        aside = local + "140509042";
        localBefore = testsupport::snapshot(local);
        serverBefore = testsupport::snapshot(server);
    }

    // Everything beside server and local in the temporary folder: an aside
    // folder left behind shows up here.
    std::vector<std::string> leftovers() const
    {
        std::vector<std::string> r;
        for (const auto& n : testsupport::names(tmp.path()))
            if (n != "server" && n != "local")
                r.push_back(n);
        return r;
    }

    std::vector<std::string> positions(const std::vector<std::string>& order) const
    {
        std::vector<std::string> r;
        for (std::size_t i = 0; i < order.size(); ++i)
            r.push_back("pos|" + std::to_string(i) + "|" + order[i]);
        return r;
    }

    TPair pair() const { return TPair{server, local}; }

    // The server's menu program replaced by what make puts at its path: the
    // update is refused with a line that says why, and nothing is moved.
    void expectRefusedForTheMenuProgram(const std::function<void(const std::string& menu)>& make,
                                        const std::string& why)
    {
        const std::string menu = in(server, "mrvmenu.exe");
        std::filesystem::remove(menu);
        make(menu);
        TNLQ_ClientUpdate e;

        EXPECT_FALSE(e.UpdateFolders(pair()));

        EXPECT_EQ(e.Fehler(), std::vector<std::string>{"Das Hauptmenü " + menu + " auf dem Server " + why
                                                       + "; eine Kopie ohne Hauptmenü wäre unbrauchbar, die lokale "
                                                         "Installation bleibt, wie sie ist"});
        EXPECT_EQ(testsupport::snapshot(local), localBefore);
        EXPECT_TRUE(leftovers().empty());
        std::filesystem::remove_all(menu);
    }

    std::string server, local, aside;
    std::map<std::string, testsupport::Entry> localBefore, serverBefore;
    std::vector<int> sleeps;
};

