/*
 * Checks that the digest is 64 lowercase hex digits holding no part of the machine id, that extra
 * blanks or a second line leave it unchanged, and that absent, blank, oversized or folder input
 * gives an empty string.
 */
#include <gtest/gtest.h>

#include <string>

#include "desk/desk_fixture.h"
#include "services/device_id.h"

namespace kestrune {
namespace {

using testing::DeskFolder;

TEST(DeviceId, AKeyedDigestOfTheMachineIdNeverTheIdItself) {
    DeskFolder folder;
    const std::string path = folder.root() + "machine-id";
    const std::string machine_id = "0123456789abcdef0123456789abcdef";
    DeskFolder::write(path, machine_id + "\n");
    const std::string id = device_id_from_machine_id(path);
    ASSERT_EQ(id.size(), 64u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    EXPECT_EQ(id.find(machine_id), std::string::npos);
    // The machine id is this 16-digit run twice, so a leak of only one half is caught too.
    EXPECT_EQ(id.find("0123456789abcdef"), std::string::npos);

    // Stable, blind to surrounding blanks, and different for another machine.
    DeskFolder::write(path, "  " + machine_id + " \r\nsecond line");
    EXPECT_EQ(device_id_from_machine_id(path), id);
    DeskFolder::write(path, "fedcba9876543210fedcba9876543210\n");
    EXPECT_NE(device_id_from_machine_id(path), id);
}

TEST(DeviceId, NoIdWithoutAReadableMachineId) {
    DeskFolder folder;
    const std::string path = folder.root() + "machine-id";
    EXPECT_EQ(device_id_from_machine_id(path), "");
    DeskFolder::write(path, "");
    EXPECT_EQ(device_id_from_machine_id(path), "");
    DeskFolder::write(path, " \n");
    EXPECT_EQ(device_id_from_machine_id(path), "");
    // The letter is a valid hex digit, so the length sets this input apart.
    DeskFolder::write(path, std::string(100000, 'a'));
    EXPECT_EQ(device_id_from_machine_id(path), "");
    // The path exists here, but it names a folder.
    EXPECT_EQ(device_id_from_machine_id(folder.root()), "");
}

}  // namespace
}  // namespace kestrune
