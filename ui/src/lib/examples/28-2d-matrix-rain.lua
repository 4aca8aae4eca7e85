-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"trail","name":"Trail","param_type":{"type":"Float","config":{"default":3,"min":1,"max":8,"step":0.5}},"automatable":true}]
-- 2D: falling digital rain

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_trail = param_trail or 3

local function hash(a, b)
  local x = sin(a * 127.1 + b * 311.7) * 43758.5453
  return x - floor(x)
end

function render()
  local width = matrix_breite > 0 and matrix_breite or led_count
  local height = matrix_hoehe > 0 and matrix_hoehe or 1
  for i = 0, led_count - 1 do
    local column = floor(pos_x(i) * max(0, width - 1) + 0.5)
    local row = floor(pos_y(i) * max(0, height - 1) + 0.5)
    local fall = 4 + hash(column, 1) * 6
    local head = fmod(time * param_speed * fall + hash(column, 7) * 20, height + param_trail)
    local behind = head - row
    if behind >= 0 and behind < param_trail then
      local value = 1 - behind / param_trail
      set_led_hsv(i, 120, behind < 1 and 0.3 or 1, value)
    else
      set_led_rgb(i, 0, 0, 0)
    end
  end
end
