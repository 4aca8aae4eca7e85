-- @params: [{"id":"size","name":"Square Size","param_type":{"type":"Float","config":{"default":4,"min":1,"max":16,"step":0.5}},"automatable":true},{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0,"max":5,"step":0.1}},"automatable":true}]
-- 2D: animated checkerboard

-- The defaults while the slot holds no values; its values replace them on every frame.
param_size = param_size or 4
param_speed = param_speed or 1

function render()
  local width = matrix_breite > 0 and matrix_breite or led_count
  local height = matrix_hoehe > 0 and matrix_hoehe or 1
  local shift = time * param_speed
  local hue = fmod(time * 20, 360)
  for i = 0, led_count - 1 do
    local column = floor(pos_x(i) * max(0, width - 1) + 0.5)
    local row = floor(pos_y(i) * max(0, height - 1) + 0.5)
    local cell = floor((column + shift) / param_size) + floor(row / param_size)
    if cell % 2 == 0 then
      set_led_hsv(i, hue, 1, 1)
    else
      set_led_hsv(i, fmod(hue + 180, 360), 1, 0.3)
    end
  end
end
