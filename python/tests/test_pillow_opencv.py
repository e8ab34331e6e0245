"""What users coming from Pillow and OpenCV meet: Pillow's blend weights its second image,
OpenCV's addWeighted rounds where the package truncates, OpenCV holds BGR."""
import numpy
import pytest
from PIL import Image

import varnelith

try:
    import cv2
except ImportError:
    cv2 = None
needs_cv2 = pytest.mark.skipif(cv2 is None, reason="OpenCV (python3-opencv) is not installed")


def pictures():
    rng = numpy.random.default_rng(17)
    return (rng.integers(0, 256, (48, 64, 3), dtype=numpy.uint8),
            rng.integers(0, 256, (48, 64, 3), dtype=numpy.uint8))


@pytest.mark.parametrize("alpha", [0.1, 0.3, 0.7, 0.9])
def test_pillow_blend_a_b_alpha_is_varnelith_blend_b_a_alpha_within_one(alpha):
    a, b = pictures()
    pillow = numpy.asarray(Image.blend(Image.fromarray(a), Image.fromarray(b), alpha)).astype(int)
    # Pillow: a + alpha x (b - a) in binary32, truncated; alpha weights its second image.
    f32 = numpy.float32
    assert numpy.array_equal(pillow, (a.astype(f32) + f32(alpha) * (b.astype(f32) - a.astype(f32))).astype(numpy.uint8))
    swapped = pillow - varnelith.blend(b, a, alpha)
    assert set(numpy.unique(swapped)) <= {0, 1}
    # The same order of arguments weights the other image.
    assert numpy.abs(pillow - varnelith.blend(a, b, alpha)).max() > 40


@needs_cv2
@pytest.mark.parametrize("ratio", [0.1, 0.3, 0.5, 0.7])
def test_opencv_add_weighted_rounds_where_the_package_truncates(ratio):
    a, b = pictures()
    opencv = cv2.addWeighted(a, ratio, b, 1 - ratio, 0).astype(int)
    below = opencv - varnelith.blend(a, b, ratio)
    assert set(numpy.unique(below)) <= {0, 1} and below.any()


@needs_cv2
def test_opencv_reads_bgr_as_order_bgr_gives(tmp_path):
    a, _ = pictures()
    varnelith.write(tmp_path / "a.bmp", a)
    assert numpy.array_equal(cv2.imread(str(tmp_path / "a.bmp")), varnelith.read(tmp_path / "a.bmp", order="bgr"))
    assert numpy.array_equal(cv2.imread(str(tmp_path / "a.bmp"))[..., ::-1], a)
