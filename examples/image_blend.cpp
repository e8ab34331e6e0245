// The same in C++, with a small owner of an image record of its own.
#include <cstdio>
#include <stdexcept>
#include <utility>
#include <varnelith/image.h>

class Image {
public:
    // If Check throws, the destructor does not run, but a failed read leaves image_ cleared, so
    // nothing leaks.
    explicit Image(const wchar_t* path) { Check(varnelith_image_read_file(path, &image_, &error_)); }
    Image(const Image& first, const Image& second, float ratio) {
        Check(varnelith_image_blend(&first.image_, &second.image_, ratio, &image_, &error_));
    }
    // The source is left zeroed, so its destructor releases nothing. Declaring the moves also
    // removes copying, which keeps one owner per pixel array.
    Image(Image&& other) noexcept : image_(std::exchange(other.image_, VarnelithImage{})) {}
    // The old pixels pass to other and are released when it is destroyed.
    Image& operator=(Image&& other) noexcept { std::swap(image_, other.image_); return *this; }
    ~Image() { varnelith_image_free(&image_); }
    void Write(const wchar_t* path) { Check(varnelith_image_write_file(&image_, path, &error_)); }
    const VarnelithImage& get() const { return image_; }

private:
    // runtime_error copies the reason, so the text outlives error_.
    void Check(VarnelithImageStatus status) const {
        if (status != VARNELITH_IMAGE_OK) throw std::runtime_error(error_.reason);
    }
    VarnelithImage image_{};
    VarnelithImageError error_{};
};

int main() try {
    const Image flowers(L"flowers.bmp"), jar(L"jar.bmp");
    Image blended(flowers, jar, 0.5f);
    blended.Write(L"result.bmp");
    std::printf("%d x %d\n", blended.get().width, blended.get().height);
} catch (const std::exception& e) {
    std::fprintf(stderr, "%s\n", e.what());
    return 1;
}
