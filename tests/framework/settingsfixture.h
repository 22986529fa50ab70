#pragma once
// The fixture of the shared client configuration's tests, and the table of
// program folders and roots, whose spellings each system has its own of.
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "framework/mrvsettings.h"
#include "tests/framework/logfixture.h"
#include "tests/support/testsupport.h"

class Settings : public LogFixture {
protected:
    void SetUp() override
    {
        LogFixture::SetUp();
        ini = tmp / "mrvwin.ini";
    }
    void TearDown() override
    {
        mrvwin.reset();
        // Leave the shared object without this test's file.
        try {
            RefreshMRVIni();
        } catch (const std::exception&) {
        }
        LogFixture::TearDown();
    }
    void useConfig(const std::string& content)
    {
        testsupport::writeFile(ini, content);
        mrvwin.emplace("MRVWIN", ini);
        RefreshMRVIni();
    }

    std::string ini;
    std::optional<testsupport::EnvGuard> mrvwin;
};

struct FolderCase {
    const char* name;
    const char* ini;
    const char* folder; // GetDirMrvByName(9, "", true)
    const char* root;   // GetMRVRoot(true)
};

inline void PrintTo(const FolderCase& c, std::ostream* os)
{
    *os << c.name;
}

// Defined per system (mrvsettings_posix_test.cpp, mrvsettings_win32_test.cpp).
const std::vector<FolderCase>& folderCases();
