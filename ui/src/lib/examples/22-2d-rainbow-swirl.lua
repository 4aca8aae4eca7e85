-- @params: [{"id":"speed","name":"Speed","param_type":{"type":"Float","config":{"default":1,"min":0.1,"max":5,"step":0.1}},"automatable":true},{"id":"density","name":"Density","param_type":{"type":"Float","config":{"default":1,"min":0.2,"max":5,"step":0.1}},"automatable":true}]
-- 2D: rotating rainbow spiral

-- The defaults while the slot holds no values; its values replace them on every frame.
param_speed = param_speed or 1
param_density = param_density or 1

-- Plane position of LED i around the centre, -0.5 to 0.5.
local function centred(i)
  return pos_x(i) - 0.5, pos_y(i) - 0.5
end

function render()
  -- A spiral needs a plane: on a plain strip it draws nothing.
  if matrix_breite == 0 then return end
  for i = 0, led_count - 1 do
    local x, y = centred(i)
    local angle = atan2(y, x) * 180 / pi
    local radius = sqrt(x * x + y * y)
    set_led_hsv(i, fmod(angle + radius * 360 * param_density - time * param_speed * 90, 360), 1, 1)
  end
end
