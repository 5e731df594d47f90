// Who a stick is, on a machine without udev's /dev/disk/by-uuid: the serial
// its FAT or exFAT boot sector holds, as udev and blkid write it, so a stick
// formatted anew (or another stick on the same device name) is not taken
// for the one before.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "FileSystemImage.h"
#include "TestSupport.h"
#include "core/platform/Volume.h"

using testsupport::FileSystemImage;
using testsupport::TempDir;
using testsupport::WriteFile;

namespace {

// blkid's answer for an image: a tool we did not write.
std::string BlkidUuid(const std::string& image) {
    std::string out;
    if (FILE* p = ::popen(("blkid -p -s UUID -o value " + image + " 2>/dev/null").c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, p) != nullptr) out += buffer;
        ::pclose(p);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == ' ')) out.pop_back();
    return out;
}

}  // namespace

TEST(VolumeSerial, ExfatAndFat32SticksAreKnownByTheirSerial) {
    if (std::system("command -v blkid >/dev/null 2>&1") != 0) GTEST_SKIP() << "blkid is not installed";
    for (const auto kind : {FileSystemImage::Kind::Exfat, FileSystemImage::Kind::Fat32}) {
        if (const std::string missing = FileSystemImage::Missing(kind); !missing.empty()) {
            std::printf("skipped a kind: %s\n", missing.c_str());
            continue;
        }
        FileSystemImage stick(kind, 64LL << 20, 4096);
        ASSERT_TRUE(stick.Ready()) << stick.Error();
        const std::string uuid = BlkidUuid(stick.Image());
        ASSERT_EQ(uuid.size(), 9u) << uuid;
        EXPECT_EQ(platform::BootSectorSerial(stick.Image()), uuid);
        // The mounted stick is named by it, with udev's links or without.
        EXPECT_EQ(platform::VolumeIdentity(stick.Mount()), "uuid:" + uuid + "/");
        std::filesystem::create_directory(stick / "Car");
        EXPECT_EQ(platform::VolumeIdentity(stick / "Car"), "uuid:" + uuid + "/Car");
    }
}

TEST(VolumeSerial, WhatIsNoFatBootSectorHasNone) {
    TempDir dir;
    const std::string zeros = dir.path() + "/zeros.img";
    WriteFile(zeros, std::string(4096, '\0'));
    // A sector that ends as a boot sector does but names no FAT.
    std::string signedOnly(512, 'x');
    signedOnly[510] = '\x55';
    signedOnly[511] = '\xAA';
    WriteFile(dir.path() + "/signed.img", signedOnly);
    WriteFile(dir.path() + "/short.img", "EXFAT");
    for (const std::string& path : {zeros, dir.path() + "/signed.img", dir.path() + "/short.img", dir.path(),
                                    dir.path() + "/missing.img", std::string("/dev/null")})
        EXPECT_EQ(platform::BootSectorSerial(path), "") << path;
}
