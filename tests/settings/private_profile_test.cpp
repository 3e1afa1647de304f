// The section's key names read into buffers of every size around the full list: the system's
// private-profile function on Windows, our IniFile on Linux, held to one table.
#include "settings/private_profile.h"

#include "base/file.h"
#include "test_support.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace nivo {

TEST(PrivateProfileKeyNames, CutListsEndInTwoNulsAtEverySize)
{
    const std::string path = test::workingPath("key-names-test.ini");
    {
        File file;
        ASSERT_EQ(1, file.open(path.c_str(), FileMode::WriteCreate));
        const std::string text = "[Hide]\r\nabcd=0\r\nefg=0\r\nx=0\r\n";
        ASSERT_TRUE(file.write(text.data(), text.size()));
    }
    // The list with its final NUL takes 12 bytes; 10 is the size at which the names before the last
    // one fill size - 1 bytes exactly.
    const std::string list("abcd\0efg\0x\0\0", 12);
    constexpr char kUntouched = '#';
    for (std::size_t size = 2; size <= list.size() + 2; ++size) {
        std::vector<char> buffer(size + 4, kUntouched);
        const std::size_t copied = profileGetString(path.c_str(), "Hide", nullptr, "", buffer.data(), size);
        if (size < list.size()) {
            // Cut: the list's first size - 2 bytes and a NUL. (Windows puts a second NUL in the last
            // byte; Wine leaves it.)
            EXPECT_EQ(size - 2, copied) << "size " << size;
            EXPECT_EQ(list.substr(0, size - 2) + '\0', std::string(buffer.data(), size - 1))
                << "size " << size;
        } else if (size == list.size()) {
            // Exactly enough room: Wine reports it cut; either answer makes a reader read again.
            EXPECT_GE(copied, size - 2);
            EXPECT_EQ(list.substr(0, size - 1), std::string(buffer.data(), size - 1));
        } else {
            EXPECT_EQ(list.size() - 1, copied) << "size " << size;
            EXPECT_EQ(list, std::string(buffer.data(), list.size())) << "size " << size;
        }
        EXPECT_EQ(std::string(4, kUntouched), std::string(buffer.data() + size, 4)) << "size " << size;
    }
    deleteFile(path.c_str());
}

} // namespace nivo
